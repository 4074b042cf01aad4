// The tool run exactly as defined, with the plain transcription of the
// analysis: what the engine's speed is measured against.
//
// usage: literal INPUT REPORT
#include <fstream>
#include <iostream>
#include <sstream>

#include "oracle.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  std::istringstream parse(text);
  const auto d = oracle::read_rels(parse);
  const auto f = oracle::read_deps(parse);
  std::ofstream(argv[2], std::ios::binary)
      << oracle::report(text, oracle::megorzi(d, f));
}
