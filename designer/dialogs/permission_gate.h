// The permission gate of a dialog: asks the tag table's `security_source` at each command
// (no source allows everything; an engine call that throws refuses), calls `deny` on a
// refusal, keeps bound widgets enabled only while their permission holds (refreshed on the
// engine's `session_changed` and `logout_occurred`), and names the operator of the session.
#pragma once
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <string>
#include <vector>

#include "core/engine_refs.h"

namespace orva {

class TagStore;

class PermissionGate : public QObject {
    Q_OBJECT
public:
    explicit PermissionGate(TagStore* tags, QObject* parent = nullptr);
    // Asks `source` (a QObject engine, or nullptr for none) instead of the table's.
    PermissionGate(TagStore* tags, SecuritySource* source, QObject* parent);

    // The given source, else the security source of the tag table now; or nullptr.
    SecuritySource* source() const;
    bool can(const std::string& permission) const;
    // can(), and on a refusal the source's deny(permission, context).
    bool check(const std::string& permission, const std::string& context);
    // Keeps `widget` enabled only while `permission` holds (set now and on every refresh).
    void bind(QWidget* widget, const std::string& permission);
    // The tag table's `current_user`, else "OPERADOR".
    std::string userName() const;
    // Connects to the current source's session signals (called at construction; call again
    // after the table's source changed).
    void rebind();

public Q_SLOTS:
    void refresh();

Q_SIGNALS:
    void refreshed();

private:
    struct Bound {
        QPointer<QWidget> widget;
        std::string permission;
    };
    QPointer<TagStore> tags_;
    bool own_source_ = false;
    EngineRef<SecuritySource> source_;
    QPointer<QObject> connected_;
    std::vector<Bound> bound_;
};

}  // namespace orva
