// The dockable table of the alarms active now, read from an alarm source (the alarm engine
// or the remote alarm mirror) and redrawn from its snapshot on every `changed`; buttons
// acknowledge the selected alarm or all, in the name of the session's operator.
#pragma once
#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;
class QTableWidget;

namespace orva {

class AlarmSource;
class PermissionGate;
class TagStore;

class ActiveAlarmPanel : public QWidget {
    Q_OBJECT
public:
    // `tags` names the operator (its current_user); without it acknowledgements are made as
    // "OPERADOR".
    explicit ActiveAlarmPanel(AlarmSource* source = nullptr, QWidget* parent = nullptr, TagStore* tags = nullptr);

    void set_source(AlarmSource* source);
    AlarmSource* source() const;

    void ack_selected();
    void ack_all();

    QTableWidget* table() const { return table_; }
    QString count_text() const;

public Q_SLOTS:
    void rebuild();

private:
    AlarmSource* source_ = nullptr;
    QPointer<QObject> source_object_;  // clears when a QObject source goes away
    bool source_is_object_ = false;
    PermissionGate* gate_;
    QLabel* count_;
    QTableWidget* table_;
};

}  // namespace orva
