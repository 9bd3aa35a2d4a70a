// Build-time tool: writes the shell's bridge script with the names of the
// dispatch table's methods in front, so that the page's App object offers
// exactly the methods the service answers, and the shell's own calls named
// after OUT.
//
// Usage: jotwick_bridge_methods BRIDGE_JS OUT [SHELL_METHOD...]
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/json_write.h"
#include "service/dispatch.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s BRIDGE_JS OUT [SHELL_METHOD...]\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
    return 1;
  }
  std::string out = "const JOTWICK_METHODS = [";
  bool first = true;
  std::vector<std::string_view> methods = jotwick::service::DispatchMethods();
  for (int i = 3; i < argc; ++i) methods.push_back(argv[i]);
  for (std::string_view m : methods) {
    if (!first) out += ", ";
    first = false;
    jotwick::base::AppendJsonString(m, &out);
  }
  out += "];\n";
  out.append(std::istreambuf_iterator<char>(in), {});
  std::ofstream o(argv[2], std::ios::binary | std::ios::trunc);
  o << out;
  return o ? 0 : 1;
}
