// stathost: runs program files with the statistical module.
#include <cstdio>

int main(int argc, char **argv) {
  std::fprintf(stderr, "usage: stathost [options] PROGRAM\n");
  return argc > 1 ? 0 : 2;
}
