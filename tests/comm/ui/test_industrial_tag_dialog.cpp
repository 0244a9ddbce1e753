// The industrial tag dialog against the real address parsers: one table of (device driver,
// type, typed address) giving accepted or refused, the final address and the box; the
// canonical S7 text written back, an address type of another kind refused, every field kept
// after a refusal, the hint per driver, the empty-name and empty-address refusals.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSpinBox>

#include <gtest/gtest.h>

#include "comm/drivers/modbus_address.h"
#include "comm/ui/industrial_tag_dialog.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "designer/dialogs/form_kit.h"
#include "tests/support/dialogs/recording_prompts.h"
#include "tests/support/dialogs/shot.h"

namespace orva {
namespace {

// Fills the industrial tag dialog through its widgets, calls validate_accept directly and reads
// back either the values it would save or the warning it raised. The fixture adds one device per
// driver to a real project, and ids maps each driver name to the id the project gave that device.
// No dialog runs modally: result() tells acceptance, and the prompts recorder of the base class
// holds each message. Those records outlive a dialog, so a test that opens several clears them
// between rounds.
class IndustrialTagDialogTest : public test::DialogTest {
protected:
    IndustrialTagDialogTest() : project(&tags) {
        for (const char* driver : {"SIEMENS_S7", "MODBUS_TCP", "MODBUS_RTU", "SIEMENS_S7_1200_ETHERNET", "OPC_UA"})
            ids[driver] = project.add_device(DeviceConfig(Json{{"name", std::string("Dev ") + driver}, {"driver", driver}}));
    }
    std::map<std::string, std::string> ids;
    // Must stay above project, which is built with a pointer to it and has to be destroyed first.
    TagStore tags;
    HmiProject project;
};

// Closes each address refusal; the table test cuts it off to compare the reason alone.
const QString TAIL = QStringLiteral("\n\nEl TAG no se guardará hasta corregirlo.");

// Each row gets a new dialog, so nothing typed for one address can leak into the next.
TEST_F(IndustrialTagDialogTest, AddressTable) {
    // Accepted rows carry a null message, which is read in the refusal branch alone. A new refused
    // row therefore needs a real string, even an empty one.
    struct Case {
        const char* driver;  // "" = no device
        const char* type;
        const char* typed;
        bool accepted;
        const char* final_address;
        const char* message;  // refusal start, "" for the parser's own text
    } cases[] = {
        {"SIEMENS_S7", "INT", "vw100", true, "VW100:INT", nullptr},
        {"SIEMENS_S7", "REAL", "VW100", false, "VW100", ""},
        {"SIEMENS_S7", "REAL", "VD100", true, "VD100:REAL", nullptr},
        {"SIEMENS_S7", "REAL", "DB1.DBD20", true, "DB1.DBD20:REAL", nullptr},
        {"SIEMENS_S7", "BOOL", "M10.5", true, "M10.5:BOOL", nullptr},
        {"SIEMENS_S7", "BOOL", "VD100:REAL", false, "VD100:REAL",
         "El tipo de la dirección (REAL) no coincide con el tipo del TAG (BOOL)."},
        {"SIEMENS_S7", "INT", "nada", false, "nada", ""},
        {"MODBUS_TCP", "INT", "40001", true, "40001", nullptr},
        {"MODBUS_TCP", "INT", "50000", false, "50000", MODBUS_INVALID_ADDRESS},
        {"MODBUS_TCP", "FLOAT32", "C:0", false, "C:0",
         "El tipo de la dirección (BOOL) no coincide con el tipo del TAG (FLOAT32)."},
        {"MODBUS_TCP", "BOOL", "C:0", true, "C:0", nullptr},
        {"MODBUS_RTU", "INT", "00001", false, "00001",
         "El tipo de la dirección (BOOL) no coincide con el tipo del TAG (INT)."},
        {"MODBUS_TCP", "FLOAT32", "HR:100:FLOAT32:ABCD", true, "HR:100:FLOAT32:ABCD", nullptr},
        {"MODBUS_TCP", "INT", "HR:100:FLOAT32", false, "HR:100:FLOAT32",
         "El tipo de la dirección (FLOAT32) no coincide con el tipo del TAG (INT)."},
        {"SIEMENS_S7_1200_ETHERNET", "INT", "mw20", true, "MW20:INT", nullptr},
        {"SIEMENS_S7_1200_ETHERNET", "REAL", "MW20", false, "MW20", ""},
        {"OPC_UA", "REAL", "ns=2;s=Linea1.Y20_OPEN", true, "ns=2;s=Linea1.Y20_OPEN", nullptr},
        {"", "INT", "Motor1.Run", true, "Motor1.Run", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.driver) + " " + c.type + " " + c.typed);
        // The recorder belongs to the fixture; without this the count of one below would include
        // the refusals of earlier rows.
        prompts.calls.clear();
        IndustrialTagDialog dialog(&project, &tags);
        // The blanks around the name and the description tell the two outcomes apart: accepted
        // values come out trimmed, a refusal leaves the edits with their blanks.
        dialog.name_edit()->setText(QStringLiteral(" Motor "));
        // An empty driver selects the empty key, the entry without a device, which must later give
        // driver SIM and an empty device_id.
        dialog.device_combo()->select_key(QString::fromStdString(*c.driver ? ids[c.driver] : std::string()));
        dialog.address_edit()->setText(QString::fromUtf8(c.typed));
        dialog.type_combo()->setCurrentText(QString::fromUtf8(c.type));
        // 250 ms and an unticked box differ from the defaults of 500 and ticked, so a dialog that
        // reset its fields would be caught.
        dialog.poll_spin()->setValue(250);
        dialog.writable_box()->setChecked(false);
        dialog.description_edit()->setText(QStringLiteral(" nota "));
        dialog.validate_accept();
        EXPECT_EQ(dialog.result() == QDialog::Accepted, c.accepted);
        // Holds for both outcomes. "vw100" with INT is accepted and rewritten to "VW100:INT",
        // while "VW100" with REAL is refused and stays without a suffix.
        EXPECT_EQ(dialog.address_edit()->text().toStdString(), c.final_address);
        if (c.accepted) {
            EXPECT_TRUE(prompts.calls.empty());
            const Json v = dialog.values();
            EXPECT_EQ(v["name"], "Motor");
            EXPECT_EQ(v["device_id"], *c.driver ? ids[c.driver] : std::string());
            EXPECT_EQ(v["driver"], *c.driver ? c.driver : "SIM");
            // The saved address must equal the rewritten text in the edit, not what was typed.
            EXPECT_EQ(v["address"], c.final_address);
            EXPECT_EQ(v["type"], c.type);
            EXPECT_EQ(v["poll_ms"], 250);
            EXPECT_EQ(v["writable"], false);
            EXPECT_EQ(v["description"], "nota");
        } else {
            ASSERT_EQ(prompts.calls.size(), 1u);
            EXPECT_EQ(prompts.calls[0].kind, QStringLiteral("warning"));
            EXPECT_EQ(prompts.calls[0].title, QStringLiteral("Dirección / tipo incompatible"));
            const QString text = prompts.calls[0].text;
            EXPECT_TRUE(text.endsWith(TAIL));
            // What is left is the reason. It must never be empty, even where the row does not fix
            // its wording.
            const QString head = text.left(text.size() - TAIL.size());
            EXPECT_FALSE(head.isEmpty());
            // An empty message marks a text that comes from the address parser; there the
            // non-empty check above is enough.
            if (*c.message) {
                EXPECT_EQ(head.toStdString(), c.message);
            }
            // Every field as typed.
            EXPECT_EQ(dialog.name_edit()->text(), QStringLiteral(" Motor "));
            EXPECT_EQ(dialog.type_combo()->currentText(), QString::fromUtf8(c.type));
            EXPECT_EQ(dialog.poll_spin()->value(), 250);
            EXPECT_FALSE(dialog.writable_box()->isChecked());
            EXPECT_EQ(dialog.description_edit()->text(), QStringLiteral(" nota "));
        }
    }
}

// Pins the state of an untouched dialog, then checks the two refusals that come before any address
// parsing.
TEST_F(IndustrialTagDialogTest, EmptyEntriesAndDefaults) {
    IndustrialTagDialog dialog(&project, &tags);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Nuevo TAG industrial"));
    EXPECT_EQ(dialog.size(), QSize(560, 460));
    EXPECT_EQ(dialog.type_combo()->count(), 15);
    EXPECT_EQ(dialog.type_combo()->currentText(), QStringLiteral("BOOL"));
    // Index 14 is the last of the 15 types, so this fixes the end of the list as BOOL above fixes
    // the initial choice.
    EXPECT_EQ(dialog.type_combo()->itemText(14), QStringLiteral("FLOAT64"));
    EXPECT_EQ(dialog.poll_spin()->value(), 500);
    EXPECT_TRUE(dialog.writable_box()->isChecked());
    EXPECT_EQ(dialog.device_combo()->itemText(0), QStringLiteral("SIM / sin dispositivo"));
    // The first device the fixture adds follows the entry without a device; its text joins the
    // device name and the driver's label.
    EXPECT_EQ(dialog.device_combo()->itemText(1), QStringLiteral("Dev SIEMENS_S7 — Siemens S7 directo"));
    // The address is filled, so the blank name alone can cause this refusal. The second round
    // swaps the roles.
    dialog.name_edit()->setText(QStringLiteral("   "));
    dialog.address_edit()->setText(QStringLiteral("X"));
    dialog.validate_accept();
    dialog.name_edit()->setText(QStringLiteral("N"));
    dialog.address_edit()->setText(QStringLiteral("  "));
    dialog.validate_accept();
    // Two calls and two messages: each failed attempt stops at its first problem and leaves the
    // dialog usable for the next.
    ASSERT_EQ(prompts.calls.size(), 2u);
    EXPECT_EQ(prompts.calls[0].title, QStringLiteral("TAG industrial"));
    EXPECT_EQ(prompts.calls[0].text, QStringLiteral("Escribe un nombre para el TAG."));
    EXPECT_EQ(prompts.calls[1].text, QStringLiteral("Escribe una dirección."));
    EXPECT_NE(dialog.result(), QDialog::Accepted);
}

// The hint must change with the selected device, without any call to validate_accept.
TEST_F(IndustrialTagDialogTest, HintFollowsTheDevice) {
    IndustrialTagDialog dialog(&project, &tags);
    EXPECT_EQ(dialog.hint_label()->text(), QStringLiteral("SIM: dirección libre, por ejemplo Motor1.Run."));
    dialog.device_combo()->select_key(QString::fromStdString(ids["MODBUS_TCP"]));
    EXPECT_EQ(dialog.hint_label()->text(), QStringLiteral("Modbus: C:0, DI:0, IR:0, HR:0, HR:100:FLOAT32:ABCD o 40001."));
    dialog.device_combo()->select_key(QString::fromStdString(ids["SIEMENS_S7_1200_ETHERNET"]));
    // The S7-1200 driver has a name of its own but shares the text of SIEMENS_S7, so it is
    // compared with hint_for and not with a literal.
    EXPECT_EQ(dialog.hint_label()->text(), IndustrialTagDialog::hint_for("SIEMENS_S7"));
    EXPECT_TRUE(IndustrialTagDialog::hint_for("KEPWARE_NATIVE").startsWith(QStringLiteral("Kepware nativo:")));
    // An unknown driver gives an empty hint, not a fallback text.
    EXPECT_TRUE(IndustrialTagDialog::hint_for("NO_SUCH").isEmpty());
    dialog.device_combo()->select_key(QString::fromStdString(ids["SIEMENS_S7"]));
    EXPECT_TRUE(dialog.hint_label()->text().startsWith(QStringLiteral("S7-200: V100.0:BOOL")));
    dialog.name_edit()->setText(QStringLiteral("Temperatura"));
    dialog.address_edit()->setText(QStringLiteral("VD100:REAL"));
    // BOOL against an address ending in REAL is the mismatch from the table, used here to get a
    // realistic refusal for the second picture.
    dialog.type_combo()->setCurrentText(QStringLiteral("BOOL"));
    test::shot(&dialog, QStringLiteral("industrial_tag_s7_hint"));
    dialog.validate_accept();
    // The recorder keeps title and text and shows no box, so one is built from them below for the
    // screenshot.
    ASSERT_EQ(prompts.calls.size(), 1u);
    // The refusal as the operator sees it.
    QMessageBox box(QMessageBox::Warning, prompts.calls[0].title, prompts.calls[0].text, QMessageBox::Ok);
    test::shot(&box, QStringLiteral("industrial_tag_refusal"));
}

}  // namespace
}  // namespace orva
