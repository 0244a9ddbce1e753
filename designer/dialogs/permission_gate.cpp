/*
 * Answers permission questions for a dialog by forwarding them to a security source, and keeps
 * bound widgets in step with the answers. The source is looked up afresh for each question, while
 * the signal connections stay on the object found by the last rebind(). A source replaced in the
 * tag table therefore answers at once, but its signals trigger refreshes only after another
 * rebind().
 */
#include "designer/dialogs/permission_gate.h"

#include <QMetaMethod>
#include <QMetaObject>

#include "core/engine_refs.h"
#include "core/tag_store.h"

namespace orva {
namespace {

// Connects `signal` (normalised signature) of `source` to the gate's refresh when the
// source has it.
void connect_if_present(QObject* source, const char* signal, PermissionGate* gate) {
    const QMetaObject* meta = source->metaObject();
    const int index = meta->indexOfSignal(signal);
    if (index < 0) return;
    // The slot is found by name through the meta-object, so refresh() has to stay declared as a
    // slot under this signature.
    const int slot = gate->metaObject()->indexOfSlot("refresh()");
    QObject::connect(source, meta->method(index), gate, gate->metaObject()->method(slot));
}

}  // namespace

PermissionGate::PermissionGate(TagStore* tags, QObject* parent) : QObject(parent), tags_(tags) { rebind(); }

PermissionGate::PermissionGate(TagStore* tags, SecuritySource* source, QObject* parent)
    : QObject(parent), tags_(tags), own_source_(true) {
    // Must precede rebind(), which reads the source. own_source_ is set even for nullptr, so
    // passing none allows everything instead of falling back to the table.
    source_.reset(source);
    rebind();
}

SecuritySource* PermissionGate::source() const {
    if (own_source_) return source_.get();
    return tags_ ? tags_->security_source() : nullptr;
}

bool PermissionGate::can(const std::string& permission) const {
    SecuritySource* security = source();
    if (!security) return true;
    return fail_closed([&] { return security->can(permission); });
}

bool PermissionGate::check(const std::string& permission, const std::string& context) {
    if (can(permission)) return true;
    // An exception from deny() does not change the outcome: the command stays refused.
    if (SecuritySource* security = source()) {
        try {
            security->deny(permission, context);
        } catch (...) {
        }
    }
    return false;
}

void PermissionGate::bind(QWidget* widget, const std::string& permission) {
    bound_.push_back({widget, permission});
    widget->setEnabled(can(permission));
}

std::string PermissionGate::userName() const {
    if (tags_) {
        const auto& user = tags_->current_user();
        if (user && !user->empty()) return *user;
    }
    return "OPERADOR";
}

void PermissionGate::rebind() {
    // Dropping the old links first keeps repeated calls from stacking connections, which would run
    // refresh() several times per signal.
    if (connected_) disconnect(connected_, nullptr, this, nullptr);
    connected_.clear();
    // A source that is not a QObject still answers questions but has no signals to follow.
    QObject* object = dynamic_cast<QObject*>(source());
    if (!object) return;
    connected_ = object;
    connect_if_present(object, "session_changed()", this);
    connect_if_present(object, "logout_occurred(QString)", this);
}

void PermissionGate::refresh() {
    // The QPointer of a destroyed widget reads null; its entry stays in the list and is skipped.
    for (const Bound& entry : bound_)
        if (entry.widget) entry.widget->setEnabled(can(entry.permission));
    Q_EMIT refreshed();
}

}  // namespace orva
