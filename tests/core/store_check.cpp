/*
 * Reads an ini file through python3's configparser and returns its settings as a flat key map. The
 * script's output is one "key<TAB>value" line per setting, which is split back into the map. The
 * run's exit status gives ok, and its stderr becomes the error text.
 */
#include "store_check.h"

#include "test_support.h"

namespace storecheck {

IniReading ReadWithConfigParser(const std::string& path) {
  static const char kScript[] = R"(
import configparser, sys
parser = configparser.ConfigParser(interpolation=None, strict=True)
parser.optionxform = str
TOP = "."  # a section name holds no dot
with open(sys.argv[1], encoding="utf-8") as f:
    parser.read_string("[" + TOP + "]\n" + f.read())
for section in parser.sections():
    for key, value in parser.items(section, raw=True):
        print(("" if section == TOP else section + ".") + key + "\t" + value)
)";
  IniReading reading;
  const testsupport::ProcessResult result = testsupport::RunProcess({"python3", "-c", kScript, path});
  reading.ok = result.exit_code == 0;
  reading.error = result.err;
  size_t start = 0;
  while (start < result.out.size()) {
    size_t end = result.out.find('\n', start);
    if (end == std::string::npos) end = result.out.size();
    const std::string line = result.out.substr(start, end - start);
    const size_t tab = line.find('\t');
    // Splits at the first tab only, so a value may itself contain tabs. Lines without a tab are
    // skipped, and a final line with no newline is still read.
    if (tab != std::string::npos) reading.values[line.substr(0, tab)] = line.substr(tab + 1);
    start = end + 1;
  }
  return reading;
}

}  // namespace storecheck
