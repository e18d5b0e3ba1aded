// Value sort, tree-to-list and the matrix sweep for the module.
#include <vector>

#include "stathost/data/services_state.h"
#include "stathost/data/sort.h"
#include "stathost/data/sweep.h"

namespace stathost::data::svc {

int sv_values_sort(double *v, int64_t size, int64_t count, int64_t, int64_t, int64_t) {
  if (!v || size != 8 || count < 0) return 2;
  sort_values(v, size_t(count));
  return 0;
}

void sv_tree_to_list(void **root) {
  if (!root) return;
  // In-order walk with an explicit stack; nodes are linked through their first word.
  std::vector<void **> stack;
  void **node = static_cast<void **>(*root);
  void **head = nullptr, **tail = nullptr;
  while (node || !stack.empty()) {
    while (node) {
      stack.push_back(node);
      node = static_cast<void **>(node[0]);
    }
    node = stack.back();
    stack.pop_back();
    void **right = static_cast<void **>(node[1]);
    if (tail) tail[0] = node;
    else head = node;
    tail = node;
    node = right;
  }
  if (tail) tail[0] = nullptr;
  *root = head;
}

int sv_sweep(double *a, int32_t k, int32_t n, char *status, double *work, double tol) {
  return matrix_sweep(a, k, n, status, work, tol);
}

// Registers this file's services.
void install_sort_services(Host &h) {
#define SET(name, fn) h.set_service(name##_V, name##_S, reinterpret_cast<void *>(fn))
  SET(vxMatrixSweep, &sv_sweep);
  SET(vxValuesSort, &sv_values_sort);
  SET(vxTreeToList, &sv_tree_to_list);
#undef SET
}

}  // namespace stathost::data::svc
