// The wide window of the studio's tag database: a TagManagerPanel over the studio's tag
// table and "Cerrar".
#pragma once
#include <QDialog>

namespace orva {

class CommunicationManager;
class HmiProject;
class TagManagerPanel;
class TagStore;

// The wide window over the same tag table: a TagManagerPanel and "Cerrar".
class TagDatabaseDialog : public QDialog {
    Q_OBJECT
public:
    TagDatabaseDialog(TagStore* tag_store, HmiProject* project = nullptr, CommunicationManager* comm_manager = nullptr,
                      QWidget* parent = nullptr);
    TagManagerPanel* panel = nullptr;
};

}  // namespace orva
