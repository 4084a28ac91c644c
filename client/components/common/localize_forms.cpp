#include "client/components/common/localize_forms.h"

#include <QByteArray>
#include <QMetaObject>
#include <QPointer>
#include <vector>

namespace brisvane {
namespace {

// In creation order. A destroyed form reads as null and is dropped on the next pass.
std::vector<QPointer<QWidget>>& Forms() {
  static std::vector<QPointer<QWidget>> forms;
  return forms;
}

void DropDestroyed() {
  auto& forms = Forms();
  std::erase_if(forms, [](const QPointer<QWidget>& form) { return form.isNull(); });
}

}  // namespace

void RegisterForm(QWidget* form) {
  if (form == nullptr) return;
  DropDestroyed();
  for (const QPointer<QWidget>& known : Forms()) {
    if (known == form) return;
  }
  Forms().emplace_back(form);
}

QMetaMethod FindLocalizeMethod(const char* name, const QObject* form) {
  if (form == nullptr || name == nullptr) return {};
  const QMetaObject* meta = form->metaObject();
  const QByteArray signature = QMetaObject::normalizedSignature(QByteArray(name) + "()");
  const int index = meta->indexOfMethod(signature.constData());
  if (index < 0) return {};
  const QMetaMethod method = meta->method(index);
  if (method.methodType() != QMetaMethod::Slot && method.methodType() != QMetaMethod::Method) {
    return {};
  }
  return method;
}

void LocalizeForms() {
  DropDestroyed();
  // A Localize() may create or destroy forms; walk a copy, and skip what went away.
  const std::vector<QPointer<QWidget>> forms = Forms();
  for (const QPointer<QWidget>& form : forms) {
    if (form.isNull()) continue;
    const QMetaMethod method = FindLocalizeMethod("Localize", form.data());
    if (method.isValid()) method.invoke(form.data(), Qt::DirectConnection);
  }
}

}  // namespace brisvane
