// The target that compiles the tests' precompiled header once; every test executable reuses it.
