// P3List: a choice of one row of a constant row table.
#pragma once

#include "vevevadezi/vym/params/param.h"

// One row: the key (stored in the file, matched by store and SNMP), the display
// text (shown on pages) and an extra column (locale name, time-zone offset).
namespace vym::params {

struct P3ListRow {
  const char *key;
  const char *display;
  const char *extra;
};

class P3List : public Param {
public:
  static constexpr ParamClass kClass = ParamClass::List;
  // The selected row when none is selected. Every row test is unsigned, so it is
  // never a valid row.
  static constexpr uint32_t kNoRow = 0x80000000u;
  // Key of a group heading row (the time-zone list): shown, never selectable.
  static constexpr const char *kGroupKey = "optgroup";
  // Selector bits of text(): the column; without them the selector is the row.
  static constexpr int kDisplayColumn = 0x10000;
  static constexpr int kExtraColumn = 0x20000;
  static constexpr int kSelected = -0x7fffffff - 1; // 0x80000000: any negative selector

  // Selects the row of defaultKey; none when it is null or missing. rows live
  // for the whole process.
  P3List(const char *name, const char *defaultKey, int rowCount, const P3ListRow *rows, uint32_t flags);

  const P3ListRow *rows() const { return rows_; }
  uint32_t selectedRow() const { return row_.load(std::memory_order_relaxed); }
  // The first row whose key equals key exactly, kNoRow when none.
  uint32_t indexOfKey(const char *key) const;
  // Key of the selected row, "" when none.
  const char *currentKey() const;
  // Display text of the selected row (translated for Translate), "" when none.
  std::string currentText() const;
  // 1 when the selected row's key equals key, case ignored ("" when none selected).
  int matches(const char *key) const;
  // 1 when matches is true for one key of a null-terminated list.
  int matchesAny(const char *const *keys) const;

  ParamClass paramClass() const override { return ParamClass::List; }
  int rowCount() const override { return static_cast<int>(count_); }
  // The key of a selectable row (case-sensitive).
  int validate(const char *text) const override;
  // Selects the first row with that key; 0 when there is none. The mark ends up
  // set exactly when the row differs from the row selected when the mark was
  // last clear.
  int store(const char *text, int len) override;
  // The selected key; no row selected: the error line and "".
  std::string toText() const override { return text(kSelected); }
  // selector < 0: the selected row; else, without column bits, the row number;
  // with column bits, row = low 16 bits. Column: key, kDisplayColumn (translated
  // for Translate) or kExtraColumn. A row beyond the table prints an error line
  // and gives "".
  std::string text(int selector) const override;
  std::string fileText() const override { return currentKey(); }
  int hasValue() const override { return selectedRow() < count_; }

protected:
  int snmpBytes(std::string &out) const override;
  int snmpCheck(const void *value, int type, size_t len) const override;
  int snmpApply(const void *value, int type, size_t len) override;
  void keepUndo(SnmpUndo &u) const override;
  void restoreUndo(const SnmpUndo &u) override;

private:
  bool isSelectable(uint32_t row) const;
  void selectLocked(uint32_t row);
  // Longest key text an SNMP SET by key may carry.
  static constexpr size_t kMaxKeyLength = 64;

  const P3ListRow *rows_;
  uint32_t count_;
  std::atomic<uint32_t> row_;
  uint32_t baseline_ = kNoRow;
};

} // namespace vym::params
