// ORVA HMI bridge for Arduino-class boards: answers the HMI's line protocol
// "ORVA-ARDUINO-1" on a serial port for the variables that the sketch exposes.
//
// Protocol (text lines, fields separated by "|", no escaping):
//   HMI -> board                 board -> HMI
//   ORVA|HELLO                   ORVA|HELLO|ORVA-ARDUINO-1|<board name>
//   ORVA|LIST                    ORVA|VAR|<name>|<type>|RW or R|<value> per variable, ORVA|END
//   ORVA|GETALL                  ORVA|VAL|<name>|<type>|<value> per variable, ORVA|END
//   ORVA|GET|<name>              ORVA|VAL|<name>|<type>|<value>
//   ORVA|SET|<name>|<value>      ORVA|ACK|<name>|<type>|<new value>
//   anything refused             ORVA|ERR|<message>[|<name>]
// Lines that do not start with "ORVA|" are ignored by the HMI, so the sketch may print
// its own messages on the same port. A value may not hold "|" or a line break.
//
// Use:
//   #include "ORVA_HMI_Arduino.h"
//   OrvaHmiBridge orva("Mi placa");
//   float temperatura; bool marcha;
//   void setup() { Serial.begin(115200); orva.begin(Serial);
//                  orva.exposeFloat("temperatura", &temperatura, false);
//                  orva.exposeBool("marcha", &marcha, true); }
//   void loop()  { orva.poll(); ... }
//
// Limits (define before the include to change): ORVA_MAX_VARS variables (16), lines of
// at most ORVA_LINE_MAX characters (96). Names: a letter or "_", then letters, digits,
// "_", "." or "-", at most 64 characters. Floats are sent with ORVA_FLOAT_DIGITS decimals
// (4); Arduino prints values beyond about 4.29e9 as "ovf", which the HMI shows as a bad
// value.
#ifndef ORVA_HMI_ARDUINO_H
#define ORVA_HMI_ARDUINO_H

// Off the board (host builds) the includer declares a Stream-like class first.
#if defined(ARDUINO)
#include <Arduino.h>
#endif
#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#ifndef ORVA_MAX_VARS
#define ORVA_MAX_VARS 16
#endif
#ifndef ORVA_LINE_MAX
#define ORVA_LINE_MAX 96
#endif
#ifndef ORVA_FLOAT_DIGITS
#define ORVA_FLOAT_DIGITS 4
#endif

class OrvaHmiBridge {
public:
    typedef void (*WriteCallback)(const char* name);

    explicit OrvaHmiBridge(const char* boardName = "Arduino")
        : port_(0), board_(boardName), count_(0), length_(0), overflow_(false), onWrite_(0) {}

    void begin(Stream& port) { port_ = &port; }

    // Called after the HMI changed a variable, with the variable's name.
    void onWrite(WriteCallback cb) { onWrite_ = cb; }

    bool exposeBool(const char* name, bool* v, bool writable) { return add(name, T_BOOL, v, 0, writable); }
    bool exposeByte(const char* name, uint8_t* v, bool writable) { return add(name, T_BYTE, v, 0, writable); }
    bool exposeSInt(const char* name, int8_t* v, bool writable) { return add(name, T_SINT, v, 0, writable); }
    bool exposeInt(const char* name, int16_t* v, bool writable) { return add(name, T_INT, v, 0, writable); }
    bool exposeWord(const char* name, uint16_t* v, bool writable) { return add(name, T_WORD, v, 0, writable); }
    bool exposeLong(const char* name, int32_t* v, bool writable) { return add(name, T_DINT, v, 0, writable); }
    bool exposeULong(const char* name, uint32_t* v, bool writable) { return add(name, T_DWORD, v, 0, writable); }
    bool exposeFloat(const char* name, float* v, bool writable) { return add(name, T_REAL, v, 0, writable); }
    // A text held in the sketch's buffer of `capacity` bytes (terminator included).
    bool exposeString(const char* name, char* buffer, size_t capacity, bool writable) {
        return capacity > 0 && add(name, T_STRING, buffer, capacity, writable);
    }

    // Reads what the port has and answers every complete line. Call it in every loop().
    void poll() {
        if (!port_) return;
        while (port_->available() > 0) {
            const int c = port_->read();
            if (c < 0) break;
            if (c == '\n') {
                line_[length_] = '\0';
                if (overflow_) {
                    sendError("Linea demasiado larga", 0);
                } else {
                    handle();
                }
                length_ = 0;
                overflow_ = false;
            } else if (c == '\r') {
                continue;
            } else if (length_ < ORVA_LINE_MAX) {
                line_[length_++] = static_cast<char>(c);
            } else {
                overflow_ = true;
            }
        }
    }

private:
    enum Type { T_BOOL, T_BYTE, T_SINT, T_INT, T_WORD, T_DINT, T_DWORD, T_REAL, T_STRING };

    struct Var {
        const char* name;
        Type type;
        void* data;
        size_t capacity;
        bool writable;
    };

    static bool validName(const char* n) {
        if (!n) return false;
        const size_t len = strlen(n);
        if (len == 0 || len > 64) return false;
        for (size_t i = 0; i < len; ++i) {
            const char c = n[i];
            const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
            const bool other = (c >= '0' && c <= '9') || c == '.' || c == '-';
            if (!letter && !(i > 0 && other)) return false;
        }
        return true;
    }

    bool add(const char* name, Type type, void* data, size_t capacity, bool writable) {
        if (count_ >= ORVA_MAX_VARS || !data || !validName(name) || find(name)) return false;
        Var& v = vars_[count_++];
        v.name = name;
        v.type = type;
        v.data = data;
        v.capacity = capacity;
        v.writable = writable;
        return true;
    }

    Var* find(const char* name) {
        for (uint8_t i = 0; i < count_; ++i) {
            if (strcmp(vars_[i].name, name) == 0) return &vars_[i];
        }
        return 0;
    }

    static const char* typeName(Type t) {
        switch (t) {
            case T_BOOL: return "BOOL";
            case T_BYTE: return "BYTE";
            case T_SINT: return "SINT";
            case T_INT: return "INT";
            case T_WORD: return "WORD";
            case T_DINT: return "DINT";
            case T_DWORD: return "DWORD";
            case T_REAL: return "REAL";
            default: return "STRING";
        }
    }

    void printValue(const Var& v) {
        switch (v.type) {
            case T_BOOL: port_->print(*static_cast<bool*>(v.data) ? 1 : 0); break;
            case T_BYTE: port_->print(static_cast<unsigned int>(*static_cast<uint8_t*>(v.data))); break;
            case T_SINT: port_->print(static_cast<int>(*static_cast<int8_t*>(v.data))); break;
            case T_INT: port_->print(static_cast<long>(*static_cast<int16_t*>(v.data))); break;
            case T_WORD: port_->print(static_cast<unsigned long>(*static_cast<uint16_t*>(v.data))); break;
            case T_DINT: port_->print(static_cast<long>(*static_cast<int32_t*>(v.data))); break;
            case T_DWORD: port_->print(static_cast<unsigned long>(*static_cast<uint32_t*>(v.data))); break;
            case T_REAL: port_->print(static_cast<double>(*static_cast<float*>(v.data)), ORVA_FLOAT_DIGITS); break;
            default: printText(static_cast<const char*>(v.data)); break;
        }
    }

    // A text without the characters the protocol cannot carry.
    void printText(const char* s) {
        for (; *s; ++s) port_->write((*s == '|' || *s == '\r' || *s == '\n') ? ' ' : *s);
    }

    // "ORVA|<kind>|<name>|<type>|" then the value and the line end.
    void sendValue(const char* kind, const Var& v, bool withAccess) {
        port_->print("ORVA|");
        port_->print(kind);
        port_->print('|');
        port_->print(v.name);
        port_->print('|');
        port_->print(typeName(v.type));
        port_->print('|');
        if (withAccess) port_->print(v.writable ? "RW|" : "R|");
        printValue(v);
        port_->print('\n');
    }

    void sendError(const char* message, const char* name) {
        port_->print("ORVA|ERR|");
        port_->print(message);
        if (name) {
            port_->print('|');
            printText(name);
        }
        port_->print('\n');
    }

    void sendEnd() { port_->print("ORVA|END\n"); }

    // Splits line_ at "|" in place; answers the number of fields (at most `max`).
    uint8_t split(char** fields, uint8_t max) {
        uint8_t n = 0;
        char* p = line_;
        while (n < max) {
            fields[n++] = p;
            char* bar = strchr(p, '|');
            if (!bar) break;
            if (n == max) break;  // the last field keeps the rest, "|" included
            *bar = '\0';
            p = bar + 1;
        }
        return n;
    }

    // Whole numbers arrive in decimal ("12", "-5"); anything else is refused.
    static bool parseLong(const char* s, long lo, long hi, long* out) {
        if (!*s) return false;
        char* end = 0;
        errno = 0;
        const long v = strtol(s, &end, 10);
        if (*end != '\0' || errno == ERANGE || v < lo || v > hi) return false;
        *out = v;
        return true;
    }

    static bool parseULong(const char* s, unsigned long hi, unsigned long* out) {
        if (!*s || *s == '-') return false;
        char* end = 0;
        errno = 0;
        const unsigned long v = strtoul(s, &end, 10);
        if (*end != '\0' || errno == ERANGE || v > hi) return false;
        *out = v;
        return true;
    }

    bool assign(Var& v, const char* text) {
        long l = 0;
        unsigned long u = 0;
        switch (v.type) {
            case T_BOOL:
                if (strcmp(text, "1") == 0 || strcmp(text, "true") == 0) *static_cast<bool*>(v.data) = true;
                else if (strcmp(text, "0") == 0 || strcmp(text, "false") == 0) *static_cast<bool*>(v.data) = false;
                else return false;
                return true;
            case T_BYTE:
                if (!parseULong(text, 255UL, &u)) return false;
                *static_cast<uint8_t*>(v.data) = static_cast<uint8_t>(u);
                return true;
            case T_SINT:
                if (!parseLong(text, -128L, 127L, &l)) return false;
                *static_cast<int8_t*>(v.data) = static_cast<int8_t>(l);
                return true;
            case T_INT:
                if (!parseLong(text, -32768L, 32767L, &l)) return false;
                *static_cast<int16_t*>(v.data) = static_cast<int16_t>(l);
                return true;
            case T_WORD:
                if (!parseULong(text, 65535UL, &u)) return false;
                *static_cast<uint16_t*>(v.data) = static_cast<uint16_t>(u);
                return true;
            case T_DINT:
                if (!parseLong(text, -2147483647L - 1L, 2147483647L, &l)) return false;
                *static_cast<int32_t*>(v.data) = static_cast<int32_t>(l);
                return true;
            case T_DWORD:
                if (!parseULong(text, 4294967295UL, &u)) return false;
                *static_cast<uint32_t*>(v.data) = static_cast<uint32_t>(u);
                return true;
            case T_REAL: {
                char* end = 0;
                const double d = strtod(text, &end);
                if (!*text || *end != '\0') return false;
                *static_cast<float*>(v.data) = static_cast<float>(d);
                return true;
            }
            default: {
                char* buf = static_cast<char*>(v.data);
                strncpy(buf, text, v.capacity - 1);
                buf[v.capacity - 1] = '\0';
                return true;
            }
        }
    }

    void handle() {
        char* f[4];
        const uint8_t n = split(f, 4);
        if (n < 2 || strcmp(f[0], "ORVA") != 0) return;  // not for us
        const char* cmd = f[1];
        if (strcmp(cmd, "HELLO") == 0) {
            port_->print("ORVA|HELLO|ORVA-ARDUINO-1|");
            printText(board_);
            port_->print('\n');
        } else if (strcmp(cmd, "LIST") == 0 || strcmp(cmd, "GETALL") == 0) {
            const bool list = cmd[0] == 'L';
            for (uint8_t i = 0; i < count_; ++i) sendValue(list ? "VAR" : "VAL", vars_[i], list);
            sendEnd();
        } else if (strcmp(cmd, "GET") == 0 && n >= 3) {
            Var* v = find(f[2]);
            if (v) sendValue("VAL", *v, false);
            else sendError("Variable desconocida", f[2]);
        } else if (strcmp(cmd, "SET") == 0 && n >= 4) {
            Var* v = find(f[2]);
            if (!v) sendError("Variable desconocida", f[2]);
            else if (!v->writable) sendError("Variable de solo lectura", f[2]);
            else if (!assign(*v, f[3])) sendError("Valor invalido", f[2]);
            else {
                sendValue("ACK", *v, false);
                if (onWrite_) onWrite_(v->name);
            }
        } else {
            sendError("Comando desconocido", 0);
        }
    }

    Stream* port_;
    const char* board_;
    Var vars_[ORVA_MAX_VARS];
    uint8_t count_;
    char line_[ORVA_LINE_MAX + 1];
    size_t length_;
    bool overflow_;
    WriteCallback onWrite_;
};

#endif  // ORVA_HMI_ARDUINO_H
