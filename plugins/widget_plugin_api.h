/* The C interface between the studio and a widget plug-in: a shared library (".so", ".dll",
 * ".dylib") placed directly in the folder "plugins/widgets" of the application.
 *
 * The plug-in exports the C function "register":
 *     int register(const OrvaWidgetHost* host, char* err, size_t err_size);
 * declared with ORVA_WIDGET_PLUGIN (a C function cannot be named `register` in C or C++,
 * so the macro gives it that symbol name). It returns 0 on success; any other value is a
 * failure whose text the plug-in writes into err (at most err_size bytes, NUL included).
 *
 * The host passes:
 *     abi_version    ORVA_WIDGET_PLUGIN_ABI_VERSION; a plug-in refuses a version it does
 *                    not know.
 *     ctx            opaque; handed back to register_spec.
 *     register_spec  adds or replaces one object kind. spec_json is a UTF-8 JSON object
 *                    with the fields of a `WidgetSpec`:
 *                      "kind" (text, required, not empty), "width", "height" (numbers,
 *                      required; reals are truncated), "category", "label", "color",
 *                      "text", "description" (texts, default ""), "appearance" (text,
 *                      default "default").
 *                    Returns 0, or non-zero with the refusal text in err (NUL-terminated,
 *                    cut to err_size). Kinds registered before a failure stay registered.
 *
 * Nothing else crosses the boundary: no C++ object, no exception (a C++ plug-in catches
 * everything inside register). The library is never unloaded, so texts it keeps stay
 * valid; a crash inside a plug-in cannot be caught and ends the studio.
 */
#ifndef ORVA_WIDGET_PLUGIN_API_H
#define ORVA_WIDGET_PLUGIN_API_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ORVA_WIDGET_PLUGIN_ABI_VERSION 1

typedef struct OrvaWidgetHost {
    int abi_version;
    void* ctx;
    int (*register_spec)(void* ctx, const char* spec_json, char* err, size_t err_size);
} OrvaWidgetHost;

typedef int (*OrvaWidgetPluginRegister)(const OrvaWidgetHost* host, char* err, size_t err_size);

#ifdef __cplusplus
}
#define ORVA_WIDGET_PLUGIN_EXTERN_C extern "C"
#else
#define ORVA_WIDGET_PLUGIN_EXTERN_C
#endif

/* ORVA_WIDGET_PLUGIN(fn) { ... } defines fn(host, err, err_size), exported as "register". */
#if defined(_WIN32)
#define ORVA_WIDGET_PLUGIN(fn)                                                                   \
    __pragma(comment(linker, "/EXPORT:register=" #fn))                                           \
    ORVA_WIDGET_PLUGIN_EXTERN_C int fn(const OrvaWidgetHost* host, char* err, size_t err_size)
#else
#define ORVA_WIDGET_PLUGIN_STR2(x) #x
#define ORVA_WIDGET_PLUGIN_STR(x) ORVA_WIDGET_PLUGIN_STR2(x)
#define ORVA_WIDGET_PLUGIN(fn)                                                                   \
    ORVA_WIDGET_PLUGIN_EXTERN_C __attribute__((visibility("default"))) int fn(                   \
        const OrvaWidgetHost* host, char* err, size_t err_size)                                  \
        __asm__(ORVA_WIDGET_PLUGIN_STR(__USER_LABEL_PREFIX__) "register");                       \
    ORVA_WIDGET_PLUGIN_EXTERN_C __attribute__((visibility("default"))) int fn(                   \
        const OrvaWidgetHost* host, char* err, size_t err_size)
#endif

#endif /* ORVA_WIDGET_PLUGIN_API_H */
