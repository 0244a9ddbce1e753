/*
 * Registers a check for each of the outside libraries and program modules listed below. A check is
 * a closure that answers with the file holding an address inside the component, or throws Error
 * when a trial call fails. held_by only looks the address up, versioned also asks the library for
 * its version, and three lambdas make trial calls of their own. Outside libraries have plain ids,
 * while own modules have ids with a slash.
 */
#include "studio_components.h"

#include <QGuiApplication>
#include <QSerialPort>
#include <QWidget>
#include <QtGlobal>

#include <typeinfo>

#include "comm/communication_manager.h"
#include "comm/drivers/arduino_driver.h"
#include "comm/drivers/kepware_driver.h"
#include "comm/drivers/logix_driver.h"
#include "comm/drivers/modbus_driver.h"
#include "comm/drivers/opcua_driver.h"
#include "comm/drivers/s7_driver.h"
#include "core/base/component_registry.h"
#include "core/base/errors.h"
#include "core/hmi_project.h"
#include "core/number_format.h"
#include "designer/hmi_scene.h"
#include "designer/panels/tag_manager_panel.h"
#include "designer/studio/galleries/component_gallery_dialog.h"
#include "designer/studio/studio_window.h"
#include "gallery/image_library.h"
#include "platform/cip/cip_status.h"
#include "platform/opcua/crypto.h"
#include "runtime/link/remote_comm_client.h"
#include "runtime/model/deployment.h"
#include "runtime/window/runtime_window.h"
#include "simulator/simulation_window.h"
#include "stage4/alarm_engine.h"
#include "stage4/historian_engine.h"
#include "stage4/integration_manager.h"
#include "stage4/stage4_storage.h"
#include "stage4/ui/connector_dialogs.h"
#include "stage5/model/dynamics_model.h"
#include "stage5/recipe_engine.h"
#include "stage5/security_engine.h"
#include "stage5/ui/dynamics_dialog.h"
#include "stage6/faceplates.h"
#include "stage6/function_key_engine.h"
#include "stage6/piping/smart_connection_layer.h"
#include "stage6/scheduler_engine.h"
#include "stage7/package_archive.h"
#include "stage7/package_integrity.h"

// The C libraries last: libmodbus's macros would rename our Modbus constants.
#include <modbus.h>
#include <mysql.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <orcus/info.hpp>
#include <snap7.h>
#include <xlsxwriter.h>

namespace orva {

namespace {

// C++ has no implicit conversion from a function pointer to const void*, hence the cast. F is
// deduced from the argument, so the function may have any signature, but an overloaded name would
// not compile.
template <typename F>
const void* function_address(F* function) {
    return reinterpret_cast<const void*>(function);
}

// The library holding `address`.
std::function<std::string()> held_by(const void* address) {
    // The address is copied into the closure and looked up when the check is called. The callers
    // pass functions and static objects, so the address does not expire.
    return [address] { return file_of_address(address); };
}

// A version call that must answer text; the file of `address`.
std::function<std::string()> versioned(const char* (*version)(), const void* address) {
    // version and address are separate because the version call may be a wrapper in this file,
    // whose own address would lead to this module and not to the library.
    return [version, address] {
        const char* text = version();
        // Null and empty text both count as failure; the text is only tested, not returned.
        if (!text || !*text) throw Error("sin versión");
        return file_of_address(address);
    };
}

const char* qt_version_text() { return qVersion(); }
// OpenSSL_version takes a selector argument, so it does not fit the parameterless pointer that
// versioned expects.
const char* crypto_version_text() { return OpenSSL_version(OPENSSL_VERSION); }
const char* mysql_version_text() { return mysql_get_client_info(); }

}  // namespace

// Each address taken here ties the build to a real symbol. When that symbol is renamed or moves to
// another module, its line needs another symbol of the same component, or the check no longer
// speaks for it.
void register_studio_components() {
    // Outside libraries.
    register_component("qt_core", "Qt core", versioned(&qt_version_text, function_address(&qVersion)));
    // A staticMetaObject is static data of the class, so no application object or widget has to
    // exist for the check.
    register_component("qt_gui", "Qt graphics", held_by(&QGuiApplication::staticMetaObject));
    register_component("qt_widgets", "Qt widgets", held_by(&QWidget::staticMetaObject));
    // The function comes from the program's own platform/opcua header, not from an outside
    // library; "cip" below does the same with platform/cip.
    register_component("opcua", "OPC UA", held_by(function_address(&opcua::sha1)));
    // Only the address is used; no Modbus context is created.
    register_component("modbus", "Modbus TCP/RTU", held_by(function_address(&modbus_new_tcp)));
    register_component("serial", "Serial/Arduino", held_by(&QSerialPort::staticMetaObject));
    register_component("snap7", "Siemens S7", [] {
        // Creating a client proves that the library can be called; it opens no connection to a
        // PLC.
        const S7Object client = Cli_Create();
        if (!client) throw Error("Cli_Create falló");
        // Cli_Destroy takes the address of the handle, so it gets a copy that is not const. The
        // client is released before the lookup, so a throw there would not leak it.
        S7Object handle = client;
        Cli_Destroy(&handle);
        return file_of_address(function_address(&Cli_Create));
    });
    register_component("cip", "Allen-Bradley EtherNet/IP", held_by(function_address(&cip::encapsulation_status_text)));
    register_component("mysql", "MySQL/MariaDB", versioned(&mysql_version_text, function_address(&mysql_get_client_info)));
    // Two libraries stand behind this id, libxlsxwriter and orcus. Both are called, but the file
    // reported is that of lxw_version.
    register_component("xlsx", "Excel export", [] {
        if (!*lxw_version()) throw Error("sin versión de libxlsxwriter");
        (void)orcus::get_version_major();
        return file_of_address(function_address(&lxw_version));
    });
    register_component("openssl_crypto", "Package signing and integrity",
                       versioned(&crypto_version_text, function_address(&OpenSSL_version)));
    register_component("openssl_tls", "TLS", [] {
        // TLS_method answers a pointer to a static table, so there is nothing to free. It belongs
        // to OpenSSL's TLS library, which is separate from the crypto library checked above.
        if (!TLS_method()) throw Error("sin método TLS");
        return file_of_address(function_address(&TLS_method));
    });

    // Own modules.
    register_component("core/project", "Project persistence", held_by(&HmiProject::staticMetaObject));
    // Where no staticMetaObject or type is used, a free function of the module marks the place; it
    // is not called.
    register_component("core/actions", "Action engine", held_by(function_address(&normalize_decimals)));
    register_component("core/formatting", "Format painter", held_by(function_address(&capture_object_format)));
    register_component("designer/graphics", "Designer graphics", held_by(&HmiScene::staticMetaObject));
    register_component("designer/panels", "Property panels", held_by(&TagManagerPanel::staticMetaObject));
    register_component("designer/main_window", "Zazovazir main window", held_by(&StudioWindow::staticMetaObject));
    register_component("designer/component_gallery_dialog", "Industrial gallery",
                       held_by(&ComponentGalleryDialog::staticMetaObject));
    register_component("gallery/user_gallery", "Gallery lazy loader", held_by(function_address(&load_gallery_index)));
    register_component("runtime/main_window", "Runtime renderer", held_by(&RuntimeWindow::staticMetaObject));
    register_component("runtime/remote_comm", "Runtime IPC", held_by(&RemoteCommClient::staticMetaObject));
    // Only the address of the function is taken, so the check neither loads nor creates a token.
    register_component("runtime/deployment", "Runtime deployment",
                       held_by(function_address(&load_or_create_service_token)));
    register_component("simulator/main_window", "Simulator", held_by(&SimulationWindow::staticMetaObject));
    register_component("comm/manager", "Communication manager", held_by(&CommunicationManager::staticMetaObject));
    // typeid needs the complete class, hence the driver headers, and yields a static type_info
    // object, so no driver is constructed.
    register_component("comm/drivers/opcua", "OPC UA driver", held_by(&typeid(OpcUaDriver)));
    register_component("comm/drivers/modbus", "Modbus driver", held_by(&typeid(ModbusTcpDriver)));
    register_component("comm/drivers/s7", "S7 driver", held_by(function_address(&resolve_s7_host)));
    register_component("comm/drivers/allen_bradley", "Allen-Bradley driver", held_by(&typeid(AllenBradleyDriver)));
    register_component("comm/drivers/arduino_native", "Arduino Native driver", held_by(&typeid(ArduinoNativeDriver)));
    register_component("comm/drivers/kepware_native", "Kepware driver", held_by(&typeid(KepwareNativeDriver)));
    register_component("stage4/alarms", "Industrial alarm engine", held_by(&AlarmEngine::staticMetaObject));
    register_component("stage4/historian", "Historian", held_by(&HistorianEngine::staticMetaObject));
    register_component("stage4/storage", "Audit/historian persistence", held_by(&Stage4Storage::staticMetaObject));
    register_component("stage4/data_io", "MySQL/Web routing", held_by(&IntegrationManager::staticMetaObject));
    register_component("stage4/data_io_ui", "MySQL/Web configuration UI", held_by(&ConnectorsDialog::staticMetaObject));
    register_component("stage5/dynamics", "Dynamic engine", held_by(function_address(&normalize_dynamics)));
    register_component("stage5/dynamics_ui", "Dynamic editor", held_by(&DynamicsDialog::staticMetaObject));
    register_component("stage5/security_core", "Security", held_by(&SecurityEngine::staticMetaObject));
    register_component("stage5/recipes_core", "Recipes", held_by(&RecipeEngine::staticMetaObject));
    register_component("stage6/scheduler_core", "Scheduler", held_by(&SchedulerEngine::staticMetaObject));
    register_component("stage6/function_keys_core", "Function keys", held_by(&FunctionKeyEngine::staticMetaObject));
    register_component("stage6/faceplates", "Faceplates", held_by(function_address(&faceplate_parameters)));
    register_component("stage6/smart_piping", "Smart piping", held_by(function_address(&_anchor_points)));
    // Here too the functions are only located: no archive is read and no integrity configuration
    // is loaded.
    register_component("stage7/package", "ORVARUN packager", held_by(function_address(&read_package_archive)));
    register_component("stage7/integrity_config", "Package integrity policy",
                       held_by(function_address(&load_package_integrity_config)));
}

}  // namespace orva
