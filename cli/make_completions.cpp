// Writes the shell completion of krt01, krt01-sim and krt01-configure into a folder, one
// sub-folder per shell as each looks for its files: bash/<name>, zsh/_<name>, fish/<name>.fish.
// Run at build time (cli/CMakeLists.txt).

#include <filesystem>
#include <fstream>
#include <iostream>

#include "cli/completion.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: krt01-make-completions FOLDER\n";
    return 1;
  }
  namespace fs = std::filesystem;
  const fs::path folder = argv[1];
  using krt::completion::Program;
  for (const Program& program :
       {krt::completion::Krt01(), krt::completion::Krt01Sim(), krt::completion::Krt01Configure()}) {
    const std::pair<fs::path, std::string> files[] = {
        {folder / "bash" / program.name, krt::completion::Bash(program)},
        {folder / "zsh" / ("_" + program.name), krt::completion::Zsh(program)},
        {folder / "fish" / (program.name + ".fish"), krt::completion::Fish(program)},
    };
    for (const auto& [path, text] : files) {
      fs::create_directories(path.parent_path());
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << text;
      if (!out.flush()) {
        std::cerr << "krt01-make-completions: " << path.string() << " could not be written\n";
        return 1;
      }
    }
  }
  return 0;
}
