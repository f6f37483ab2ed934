#include <cstdio>

// Placeholder entry until the command tree lands: prints the version text.
int main() {
  std::fputs(ZRK_VERSION "\n", stdout);
  return 0;
}
