// Under AddressSanitizer (and ThreadSanitizer) a failed huge allocation must come back as
// null, so the allocation tests see the host's failure path instead of the program ending.
extern "C" __attribute__((used, visibility("default"))) const char* __asan_default_options() {
  return "allocator_may_return_null=1";
}

extern "C" __attribute__((used, visibility("default"))) const char* __tsan_default_options() {
  return "allocator_may_return_null=1";
}
