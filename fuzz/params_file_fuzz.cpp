// Fuzzes the parameter file loader (a stored file and an upload): whatever it
// accepts must save to a file that loads back to the same values.
//
// Building the catalogue costs far more than loading a short file, so the two
// tables are built once, and after every input only the parameters it changed
// are put back to their defaults. Likewise the saved file is loaded back only
// for those parameters: the others hold their defaults in both tables, and the
// defaults' own round trip is checked once at the start.
#include <algorithm>
#include <memory>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>

#include "vevevadezi/vym/params/p3_list.h"
#include "vevevadezi/vym/params/param_table.h"

using namespace vym::params;

namespace {

void loadText(ParamTable &t, const void *data, size_t size, int fromUpload) {
  FILE *f = fmemopen(const_cast<void *>(data), size, "r");
  if (f == nullptr)
    return;
  t.loadStream(f, fromUpload);
  fclose(f);
}

// One table and what its parameters held when it was built.
class ResettableTable {
public:
  ResettableTable() : table_(ParamTable::build()) {
    for (int i = 0; i < table_->count(); ++i) {
      Param *p = table_->at(i);
      P3List *list = paramAs<P3List>(p);
      defaults_.push_back({p, p->fileText(), list, list != nullptr ? list->selectedRow() : 0, false});
    }
  }

  ParamTable &operator*() { return *table_; }
  ParamTable *operator->() { return table_.get(); }

  // The positions of the parameters changed since the last reset, in table
  // order. A change leaves the modified mark set, except in a list, whose mark
  // clears when a row is stored twice: lists are compared by their row.
  const std::vector<int> &takeChanged() {
    for (size_t i = 0; i < defaults_.size(); ++i) {
      Default &d = defaults_[i];
      bool marked = d.param->takeModified();
      if (!d.changed && (marked || (d.list != nullptr && d.list->selectedRow() != d.row))) {
        d.changed = true;
        changed_.push_back(static_cast<int>(i));
      }
    }
    std::sort(changed_.begin(), changed_.end());
    return changed_;
  }

  // Puts the changed parameters back to their defaults. store writes without
  // validation, so a default that set refuses (wifi_keyid 0) comes back too.
  void reset() {
    for (int i : takeChanged()) {
      Default &d = defaults_[i];
      d.param->store(d.text.c_str(), -1);
      d.param->takeModified();
      d.changed = false;
      if (d.param->fileText() != d.text)
        __builtin_trap(); // the value would leak into the next input
    }
    changed_.clear();
  }

private:
  struct Default {
    Param *param;
    std::string text;
    P3List *list;
    uint32_t row;
    bool changed;
  };

  std::unique_ptr<ParamTable> table_;
  std::vector<Default> defaults_;
  std::vector<int> changed_;
};

bool isSaved(const Param *p) {
  return !p->hasAnyFlag(ParamFlags::Hidden | ParamFlags::Volatile);
}

// The lines of a saved file (one per saved parameter, in table order) that
// belong to the parameters at the given positions.
std::string linesOf(const std::string &saved, ParamTable &t, const std::vector<int> &positions) {
  std::string lines;
  size_t at = 0;
  size_t next = 0;
  for (int i = 0; i < t.count() && next < positions.size(); ++i) {
    if (!isSaved(t.at(i)))
      continue;
    size_t end = saved.find('\n', at);
    if (end == std::string::npos)
      __builtin_trap(); // fewer lines than saved parameters
    if (positions[next] == i) {
      std::string line = saved.substr(at, end + 1 - at);
      size_t name = line.find_first_not_of(' ');
      if (line.compare(name, strlen(t.at(i)->name()), t.at(i)->name()) != 0)
        __builtin_trap(); // the line belongs to another parameter
      lines += line;
      ++next;
    }
    at = end + 1;
  }
  return lines;
}

struct Tables {
  ResettableTable loaded, again;

  Tables() {
    // The defaults load back to themselves.
    std::string saved = loaded->fileText();
    loadText(*again, saved.data(), saved.size(), 0);
    if (again->fileText() != saved)
      __builtin_trap();
    again.reset();
  }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0)
    return 0;
  static Tables tables;
  ResettableTable &loaded = tables.loaded, &again = tables.again;
  loadText(*loaded, data + 1, size - 1, data[0] & 1);
  std::vector<int> changed = loaded.takeChanged();
  std::string lines = linesOf(loaded->fileText(), *loaded, changed);
  loadText(*again, lines.data(), lines.size(), 0);
  for (int i : changed)
    if (again->at(i)->fileText() != loaded->at(i)->fileText())
      __builtin_trap();
  loaded.reset();
  again.reset();
  return 0;
}
