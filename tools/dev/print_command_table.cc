// Prints the command table of docs/protocol.md made from the engine's
// command table; with a file argument, writes it into that file in place of
// its command table:
//   zads-command-table                    the table on standard output
//   zads-command-table docs/protocol.md   the document brought up to date
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "command_table.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cout << command_doc::Table();
    return 0;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  std::ostringstream text;
  text << in.rdbuf();
  in.close();
  std::string updated;
  if (!command_doc::ReplaceTable(text.str(), &updated)) {
    std::fprintf(stderr, "%s has no command table\n", argv[1]);
    return 1;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << updated;
  return out ? 0 : 1;
}
