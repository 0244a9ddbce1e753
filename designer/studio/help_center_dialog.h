// The studio's help centre: the installed HTML manual with a table of contents and a find
// that wraps once. A missing manual leaves the reading pane empty (no box).
#pragma once
#include <QDialog>
#include <QString>

#include <utility>
#include <vector>

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QTextBrowser;

namespace orva {

class HelpCenterDialog : public QDialog {
    Q_OBJECT
public:
    // (label, anchor in the manual), in the order of the contents list.
    static const std::vector<std::pair<QString, QString>> TOPICS;

    explicit HelpCenterDialog(QWidget* parent = nullptr);

    // The installed manual: help/orva_hmi_zazovazir_manual.html below the application.
    static QString manual_path();
    // Finds the search text forward from the cursor, case-insensitively, wrapping once.
    void find_next();
    // Shows the manual at `anchor` (its start when empty).
    void show_anchor(const QString& anchor);

    QLineEdit* search = nullptr;
    QListWidget* topics = nullptr;
    QTextBrowser* browser = nullptr;
    QLabel* search_status = nullptr;

private:
    void topic_clicked(QListWidgetItem* item);
    void link_clicked(const QUrl& url);
};

}  // namespace orva
