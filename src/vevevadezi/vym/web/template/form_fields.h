// The form fields of a request: the query of a GET or the urlencoded body of a
// form POST, split once into fields and decoded. Names are matched whole, at
// field boundaries, so "name" never finds "myname=", and a decoded value is
// never searched again.
#pragma once

#include <stddef.h>
#include <string>
#include <vector>

namespace vym::params {
class Param;
class ParamTable;
} // namespace vym::params

namespace vym::web {

// Decodes a form value in place: '+' becomes a blank and '%' with two hex
// digits (either case) the byte; any other '%' stays as it is. Never reads past
// length; returns the decoded length (the text is NUL-terminated there).
size_t decodeFormValue(char *value, size_t length);

class FormFields {
public:
  // No form variables (a multipart POST, a request without query).
  FormFields() = default;
  // Splits the variable text of a request.
  explicit FormFields(const std::string &text);

  bool empty() const { return fields_.empty(); }

  // The decoded value of the first field named name; with from (a value this
  // object returned) the first one after that field. Null when there is none.
  // The value stays valid as long as this object.
  const char *getFormVar(const char *name, const char *from = nullptr) const;

  // Stores every field that names a parameter, in order: a name with "__" in
  // front loses it (the hidden "off" field before a check box); a lower-case
  // name of a parameter that is neither hidden nor read-only gets the value
  // (trailing white space cut) through Param::set. With prefix and bits, a
  // field named by an upper-case name starting with prefix up to its first '_'
  // sets bit n of *bits (n the number after it, 0 to 31). Returns how many set
  // calls reported a change. The caller holds a ParamBatch from here to its
  // commit.
  int applyForm(params::ParamTable &table, const char *prefix, unsigned *bits) const;

  // The names of the fields applyForm would pass to a parameter whose
  // validation refuses the value, in form order (each name once). Changes
  // nothing: a form checks all its fields before it stores any.
  std::vector<std::string> refusedFields(const params::ParamTable &table) const;

private:
  struct Field;
  // The parameter a field sets through applyForm (null: none) and its value.
  params::Param *target(const Field &field, const params::ParamTable &table, std::string &value) const;

  struct Field {
    std::string name;
    std::string raw;   // undecoded value
    std::string value; // decoded value
  };
  std::vector<Field> fields_;
};

} // namespace vym::web
