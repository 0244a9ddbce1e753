// The connector dialogs: ConnectorEditDialog edits one data connector (HTTP or MySQL) on five
// tabs, with the receiver assistant (PHP kit, loopback receiver); ConnectorsDialog lists the
// project's connectors with their live delivery state, tests and sends through the
// integration manager and writes the working list back on Save.
#pragma once
#include <QStringList>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "core/base/json.h"
#include "designer/dialogs/validated_dialog.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTableWidget;

namespace orva {

class HmiProject;
class IntegrationControl;
class KeyedCombo;
class ReceiverService;
class TagSelectorWidget;
class TagStore;

// A text shown from a connector or its manager: the connector's credentials as "***", no
// URL userinfo, and the values of key-, token-, secret- or password-like query parameters
// as "***".
QString redact_connector_cell(const std::string& text, const Json& connector);

class ConnectorEditDialog : public ValidatedDialog {
    Q_OBJECT
public:
    // `connector` null: a new default connector. `receivers` null: the default service (owned).
    ConnectorEditDialog(const QStringList& tag_names, const Json& connector = nullptr, QWidget* parent = nullptr,
                        ReceiverService* receivers = nullptr);
    ~ConnectorEditDialog() override;

    Json value() const;
    QWidget* field(const QString& key) const;
    QTabWidget* tabs() const { return tabs_; }
    QLabel* server_status() const { return status_; }
    // Connector ids whose loopback receiver this editor started.
    const std::set<std::string>& started_receivers() const { return started_; }

public Q_SLOTS:
    void update_fields();
    void refresh_local_server_status();
    void generate_php_package();
    void launch_local_server();
    void open_local_viewer();
    void stop_local_server();
    void validate_and_accept();

protected:
    QStringList validation_errors() const override;

private:
    QString kind() const;
    std::string id() const;

    QStringList tag_names_;
    Json record_;
    std::unique_ptr<ReceiverService> own_receivers_;
    ReceiverService* receivers_;
    std::set<std::string> started_;
    QTabWidget* tabs_;
    std::map<QString, QLineEdit*> trimmed_;   // trimmed text
    std::map<QString, QLineEdit*> secrets_;   // masked, as typed
    std::map<QString, QLineEdit*> raw_;       // as typed
    std::map<QString, QLineEdit*> lists_;     // split at ","
    std::map<QString, QCheckBox*> checks_;
    std::map<QString, QSpinBox*> spins_;
    std::map<QString, QDoubleSpinBox*> reals_;
    std::map<QString, KeyedCombo*> combos_;
    QLineEdit* name_;
    QLineEdit* api_key_header_;
    QLineEdit* charset_;
    QComboBox* kind_;
    QComboBox* trigger_tag_;
    TagSelectorWidget* tags_;
    QPushButton* open_viewer_;
    QPushButton* stop_server_;
    QLabel* status_;
    bool in_rules_ = false;
};

class ConnectorsDialog : public QDialog {
    Q_OBJECT
public:
    // `manager` may be null (default state cells; test and send do nothing). `receivers`
    // null: the default service.
    ConnectorsDialog(HmiProject& project, TagStore* tags, IntegrationControl* manager, QWidget* parent = nullptr,
                     ReceiverService* receivers = nullptr);
    ~ConnectorsDialog() override;

    std::optional<int> selected() const;
    void rebuild();
    void add();
    void edit();
    void remove();
    void test();
    void send();
    void save();
    void done(int result) override;

    const Json& working() const { return working_; }
    QTableWidget* table() const { return table_; }

Q_SIGNALS:
    void changed();

private:
    QStringList tag_names() const;
    Json normalised_list() const;
    void track(const ConnectorEditDialog& editor);

    HmiProject& project_;
    TagStore* tags_;
    IntegrationControl* manager_;
    std::unique_ptr<ReceiverService> own_receivers_;
    ReceiverService* receivers_;
    Json working_;
    QTableWidget* table_;
    std::set<std::string> started_;
    bool configured_ = false;
    bool busy_ = false;
};

}  // namespace orva
