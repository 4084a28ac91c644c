#pragma once

// Re-localizing every open form after the user picked another language. Forms register in
// their constructors and leave when destroyed; LocalizeForms calls "Localize()" (a slot or
// Q_INVOKABLE) on each registered form that has one, in the order the forms were created.
// The application's list of top-level widgets has no defined order, hence the registry.
//
// Threads: the main thread.

#include <QMetaMethod>
#include <QObject>
#include <QWidget>

namespace brisvane {

// Adds the form once; it leaves the registry by itself when destroyed.
void RegisterForm(QWidget* form);

// The form's parameterless slot or invokable method of that name; an invalid QMetaMethod
// when it has none.
QMetaMethod FindLocalizeMethod(const char* name, const QObject* form);

void LocalizeForms();

}  // namespace brisvane
