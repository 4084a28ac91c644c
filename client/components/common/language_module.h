#pragma once

// The program's user-visible texts by number: from the language module the user picked when
// it has the text, else from the built-in table compiled into the program.
//
// A language module is a language file ("<name>.ln0", see language_table.h) in the "lang"
// folder of a data folder, parsed as data; nothing in it runs.
//
// Threads: the main thread. LanguageModule is read and replaced there only.

#include <QString>
#include <memory>

#include "client/components/common/language_table.h"

namespace brisvane {

// A loaded language module; null means none.
using LanguageModuleHandle = std::shared_ptr<const LanguageTable>;

// The current language module; null while the program's own texts are used. Setting it to
// null frees the module.
extern LanguageModuleHandle LanguageModule;

// Null for a name that is not a plain base name ending in ".ln0", for a name found in no
// data folder's "lang" folder, and for a file that is refused. The user's folder is looked
// in first; the first file found is the one used.
LanguageModuleHandle LoadLanguageModule(const QString& name);

// The module's text with that id, empty when absent. Throws std::invalid_argument with
// "String ID must be more than 0." for an id of 0 or below (checked first) and with "Invalid
// module handle" for a null module.
QString LoadModuleString(const LanguageModuleHandle& module, int id);

// LanguageModule's text when it is set and not empty, else the built-in text (empty when the
// id has none). Never throws.
QString LoadLocalizedStr(int id);

// The built-in table, parsed once.
const LanguageTable& BuiltinTexts();

}  // namespace brisvane
