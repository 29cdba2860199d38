// Leaks on purpose. The sanitize build runs it as a test that passes only when
// LeakSanitizer reports the leak, so a build or an environment in which leak
// checking has silently stopped working (for example under ptrace) fails.
#include <cstdio>
#include <cstdlib>

int main() {
  void* volatile block = std::malloc(4242);
  std::printf("allocated %p\n", block);
  block = nullptr;
  return 0;
}
