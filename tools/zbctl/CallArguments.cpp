/*
 * Turns the words of a command line into the input arguments of an IPC call, and writes a method's
 * signature as text. ReadCallInputs walks the arguments in order with one index into the words: a
 * scalar takes one word, a record as many as ReadRecord consumes. Errors go back through a problem
 * string, which quotes the signature so the user sees what was expected.
 */
#include "CallArguments.h"

#include "RecordForms.h"
#include "VariantJson.h"

namespace {

const char* DirectionName(EIpcDir dir) {
  switch (dir) {
    case EIpcDir::In:
      return "in";
    case EIpcDir::Out:
      return "out";
    case EIpcDir::InOut:
      return "in-out";
  }
  return "";
}

const char* KindName(EIpcType type) {
  switch (type) {
    case EIpcType::ULong:
      return "ULONG";
    case EIpcType::Long:
      return "LONG";
    case EIpcType::Short:
      return "SHORT";
    case EIpcType::Text:
      return "BSTR";
    case EIpcType::Variant:
      return "VARIANT";
  }
  return "";
}

// A word that assigns a field of `form` rather than standing for the next
// argument.
bool IsFieldAssignment(const SRecordForm& form, const std::string& word) {
  const size_t equals = word.find('=');
  return equals != std::string::npos && FindRecordField(form, word.substr(0, equals)) >= 0;
}

// Reads one record starting at words[*next], which must exist; ReadCallInputs checks that first.
// Moves *next past the words it used: one for JSON, or the whole run of FIELD=value words.
bool ReadRecord(const SIpcMethod& method, const std::vector<std::string>& words, size_t* next, VARIANT* value,
                std::string* problem) {
  const SRecordForm* form = FindRecordFormForMethod(method.name);
  const std::string& word = words[*next];
  // JSON comes before the form check because it also works for a method that has no record form.
  if (!word.empty() && word[0] == '{') {
    ++*next;
    return RecordFromJsonText(word, value, problem, form);
  }
  if (!form) {
    *problem = "give it in its tagged JSON form, such as '{\"variant[]\": [{\"bstr\": \"a\"}]}'";
    return false;
  }
  std::vector<std::string> assignments;
  while (*next < words.size() && IsFieldAssignment(*form, words[*next])) assignments.push_back(words[(*next)++]);
  // FIELD=value with a field the form lacks is a misspelt field far more
  // often than the next argument, which is a path or a number.
  if (*next < words.size()) {
    const std::string& stray = words[*next];
    const size_t equals = stray.find('=');
    // A leading '/' or '{' marks a path or JSON, which may hold '=' itself and is left for the
    // next argument.
    if (equals != std::string::npos && equals > 0 && stray[0] != '/' && stray[0] != '{') {
      *problem = UnknownFieldProblem(*form, stray.substr(0, equals));
      return false;
    }
  }
  if (assignments.empty()) {
    *problem = "\"" + word + "\" is neither a tagged JSON value nor FIELD=value of a " + form->name + " record";
    return false;
  }
  return BuildRecord(*form, assignments, value, problem);
}

}  // namespace

VARTYPE IpcTypeVarType(EIpcType type) {
  switch (type) {
    case EIpcType::ULong:
      return VT_UI4;
    case EIpcType::Long:
      return VT_I4;
    case EIpcType::Short:
      return VT_I2;
    case EIpcType::Text:
      return VT_BSTR;
    case EIpcType::Variant:
      return VT_VARIANT;
  }
  return VT_EMPTY;
}

std::string DescribeIpcMethod(const SIpcMethod& method) {
  const SRecordForm* form = FindRecordFormForMethod(method.name);
  bool array = false;
  const SRecordForm* output = FindOutputRecordForm(method.name, &array);
  std::string text = std::string(method.name) + "(";
  for (size_t i = 0; i < method.argCount; ++i) {
    const SIpcArg& arg = method.args[i];
    if (i > 0) text += ", ";
    text += DirectionName(arg.dir);
    text += ' ';
    text += KindName(arg.type);
    const std::string name = IpcArgName(method, i);
    if (!name.empty()) text += ' ' + name;
    if (arg.type != EIpcType::Variant) continue;
    // An in-out argument is described by its input form; the output form serves only pure outputs.
    if (form && arg.dir != EIpcDir::Out) {
      text += ": " + form->name + " record";
    } else if (output && arg.dir == EIpcDir::Out) {
      text += ": " + output->name + (array ? " records" : " record");
    }
  }
  return text + ")";
}

bool ReadCallInputs(const SIpcMethod& method, const std::vector<std::string>& words, CIpcFrame& frame,
                    std::string* problem) {
  size_t next = 0;
  for (size_t i = 0; i < method.argCount; ++i) {
    const SIpcArg& arg = method.args[i];
    if (arg.dir == EIpcDir::Out) continue;
    // Counts output arguments too, so the number is the position in the signature and not among
    // the words: if the first argument is an output, the first word belongs to argument 2.
    const std::string which = "argument " + std::to_string(i + 1) + " of " + DescribeIpcMethod(method);
    if (next == words.size()) {
      *problem = which + " is missing";
      return false;
    }
    SIpcValue& value = frame[i];
    bool read = false;
    if (arg.type == EIpcType::Variant) {
      read = ReadRecord(method, words, &next, &value.variant, problem);
    } else {
      _variant_t scalar;
      read = ScalarFromText(IpcTypeVarType(arg.type), words[next++], &scalar, problem);
      if (read && arg.type == EIpcType::Text) {
        // Detach hands the string over to the frame; otherwise scalar's destructor would free it
        // at the end of this block.
        value.text = scalar.Detach().bstrVal;
      } else if (read) {
        // The number's own bits, whichever of the three it is.
        value.ulongVal = scalar.ulVal;
        value.longVal = scalar.lVal;
        value.shortVal = scalar.iVal;
      }
    }
    if (!read) {
      *problem = which + ": " + *problem;
      return false;
    }
  }
  // Words left over are an error, so a surplus argument is not silently dropped.
  if (next < words.size()) {
    *problem = "\"" + words[next] + "\" is more than " + DescribeIpcMethod(method) + " takes";
    return false;
  }
  return true;
}
