// Generates the cluster REST client from the API catalogue.
//   apigen <root openapi.yaml> <output dir> <file>...   writes the files the build lists
//   apigen --list <root openapi.yaml>      prints the operation stems

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "emit.hpp"
#include "model.hpp"

int main(int argc, char** argv) {
  try {
    if (argc == 3 && std::string(argv[1]) == "--list") {
      auto cat = apigen::Load(argv[2]);
      for (auto& op : cat.operations) std::printf("%s\n", op.stem.c_str());
      return 0;
    }
    if (argc < 4) {
      std::fprintf(stderr, "usage: apigen <openapi.yaml> <outdir> <file>... | --list <openapi.yaml>\n");
      return 2;
    }
    auto cat = apigen::Load(argv[1]);
    apigen::Emit(cat, argv[2], std::vector<std::string>(argv + 3, argv + argc));
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "apigen: %s\n", e.what());
    return 1;
  }
}
