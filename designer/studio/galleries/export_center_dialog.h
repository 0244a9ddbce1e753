// The chooser behind the studio's export command: five cards, one per export; a click on
// a card names it in `action` and accepts. The studio carries the export out.
#pragma once
#include <QDialog>
#include <QString>

class QGridLayout;
class QPushButton;

namespace orva {

class ExportCenterDialog : public QDialog {
    Q_OBJECT
public:
    explicit ExportCenterDialog(QWidget* parent = nullptr);

    // The key of the card clicked ("backup", "tags_csv", "config_json", "runtime", "data");
    // empty until one is.
    QString action;

    QGridLayout* cards = nullptr;
    QPushButton* close_button = nullptr;
};

}  // namespace orva
