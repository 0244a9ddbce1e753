// The studio dialogs over the faceplate templates, the smart connections of one screen and
// the popup settings. The first two act at once (through the studio's callbacks or in place)
// and end with Close; the popup dialog edits a copy and writes it, with every screen's type
// and size, on Save. None emits the project's `changed`.
#pragma once
#include <QDialog>
#include <QString>

#include <functional>

#include "core/base/json.h"

class QTableWidget;

namespace orva {

class HmiProject;

class FaceplateManagerDialog : public QDialog {
    Q_OBJECT
public:
    using IdCallback = std::function<void(const QString& faceplate_id)>;
    using UpdateCallback = std::function<bool(const QString& faceplate_id)>;
    using RebuildCallback = std::function<bool()>;

    FaceplateManagerDialog(HmiProject& project, IdCallback insert_callback, IdCallback delete_callback,
                           UpdateCallback update_template_callback = nullptr,
                           RebuildCallback rebuild_instance_callback = nullptr, QWidget* parent = nullptr);

    void rebuild();
    QString selected_id() const;
    void insert();
    void update_template();
    void rebuild_instance();
    void delete_template();
    QTableWidget* table() const { return table_; }

private:
    HmiProject& project_;
    IdCallback insert_;
    IdCallback delete_;
    UpdateCallback update_;
    RebuildCallback rebuild_instance_;
    QTableWidget* table_;
};

class SmartConnectionsDialog : public QDialog {
    Q_OBJECT
public:
    using AddCallback = std::function<bool()>;
    using DeleteCallback = std::function<void(const QString& connection_id)>;
    using RefreshCallback = std::function<void()>;

    SmartConnectionsDialog(HmiProject& project, const QString& current_screen, AddCallback add_callback,
                           DeleteCallback delete_callback, RefreshCallback refresh_callback = nullptr,
                           QWidget* parent = nullptr);

    void rebuild();
    QString selected_id() const;
    void add();
    // Route, colour and width asked in turn (a cancel ends with no change), then the arrow.
    void edit();
    void remove();
    QTableWidget* table() const { return table_; }

private:
    HmiProject& project_;
    QString screen_;
    AddCallback add_;
    DeleteCallback delete_;
    RefreshCallback refresh_;
    QTableWidget* table_;
};

class PopupSettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit PopupSettingsDialog(HmiProject& project, QWidget* parent = nullptr);

    // Writes the popup records (sizes read as reals, held to 240..7680 x 180..4320) and
    // sizes every screen by its choice, then accepts.
    void save();
    QTableWidget* table() const { return table_; }

private:
    HmiProject& project_;
    QTableWidget* table_;
};

}  // namespace orva
