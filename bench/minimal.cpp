// What any C++ program pays to start: the runtime is linked and initialised
// (one stream write keeps libstdc++ from being dropped), nothing more.
#include <iostream>

int main() {
  std::cout << "v0\n";
  return 0;
}
