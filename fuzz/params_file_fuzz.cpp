// Fuzzes the parameter file loader (a stored file and an upload): whatever it
// accepts must save to a file that loads back to the same values.
#include <memory>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "vevevadezi/vym/params/param_table.h"

using namespace vym::params;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0)
    return 0;
  std::unique_ptr<ParamTable> table = ParamTable::build();
  FILE *f = fmemopen(const_cast<uint8_t *>(data + 1), size - 1, "r");
  if (f == nullptr)
    return 0;
  table->loadStream(f, data[0] & 1);
  fclose(f);
  std::string saved = table->fileText();
  std::unique_ptr<ParamTable> again = ParamTable::build();
  f = fmemopen(const_cast<char *>(saved.data()), saved.size(), "r");
  if (f == nullptr)
    return 0;
  again->loadStream(f, 0);
  fclose(f);
  if (again->fileText() != saved)
    __builtin_trap();
  return 0;
}
