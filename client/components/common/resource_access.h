#pragma once

// The program's named raw-data resources: Qt resources under ":/rcdata/", compiled into the
// program. Names are plain (no '/').
//
// Threads: any, once InitProgramResources has run on the main thread (the first call of any
// function here makes sure of it).

#include <QIODevice>
#include <QString>
#include <memory>

namespace brisvane {

// Registers the program's compiled-in resources; safe to call more than once.
void InitProgramResources();

// True and a new read-only stream over the resource, owned by the caller; False (and *stream
// reset) when there is no such resource.
bool GetResourceStream(const QString& name, std::unique_ptr<QIODevice>* stream);

// The resource's bytes up to its first zero byte (or its end), decoded from UTF-8; empty when
// there is no such resource.
QString GetResourceText(const QString& name);

}  // namespace brisvane
