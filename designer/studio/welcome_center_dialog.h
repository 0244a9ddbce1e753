// The studio's welcome centre: create a project, open one, reopen a recent one or go on with
// the empty project; it keeps the "show at start" switch ("startup/show_welcome").
#pragma once
#include <QDialog>
#include <QString>
#include <QStringList>

class QCheckBox;
class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace orva {

class WelcomeCenterDialog : public QDialog {
    Q_OBJECT
public:
    // `recent_projects`: paths, newest first; blank entries are dropped.
    explicit WelcomeCenterDialog(const QStringList& recent_projects = {}, QWidget* parent = nullptr);

    // "", "new", "open" or "blank", read after the dialog ended.
    QString choice;
    QString selected_path;  // with "open"

    QPushButton* new_button = nullptr;
    QPushButton* open_button = nullptr;
    QListWidget* recent_list = nullptr;
    QCheckBox* show_check = nullptr;
    QPushButton* blank_button = nullptr;

    void choose_new();
    void choose_open();
    void open_recent(QListWidgetItem* item);
    void choose_blank();

    void done(int result) override;

private:
    void store_switch();
    void finish(const QString& chosen, const QString& path = {});
};

}  // namespace orva
