#pragma once

// The check every outside name passes before it becomes part of a path: the single-instance
// name, the autostart entry's name, a language module's name.
//
// Threads: any.

#include <QStringView>

namespace brisvane {

// A name that stays one entry of the folder it is joined to: not empty, no '/', not "." or
// "..", no control character.
bool IsPlainFileName(QStringView name);

}  // namespace brisvane
