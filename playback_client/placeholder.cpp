// Lumora is built by a later change; until then it says so and exits.
#include <cstdio>
int main() {
  std::fprintf(stderr, "Lumora is not built yet\n");
  return 1;
}
