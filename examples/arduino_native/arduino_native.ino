// Example sketch for the ORVA HMI driver "Arduino nativo / USB Serial".
//
// In the HMI: a device with driver ARDUINO_NATIVE, port AUTO (or the board's port) and
// baud rate 115200; each tag's address is the name of a variable below.
//
//   temperatura  REAL    read only   analog input A0 scaled to 0..100
//   consigna     REAL    read/write  set point
//   marcha       BOOL    read/write  drives the built-in LED
//   alarma       BOOL    read only   temperatura above consigna
//   contador     DINT    read only   seconds since start
//   modo         STRING  read/write  free text, up to 15 characters
#include "ORVA_HMI_Arduino.h"

OrvaHmiBridge orva("Arduino ejemplo");

float temperatura = 0.0f;
float consigna = 50.0f;
bool marcha = false;
bool alarma = false;
int32_t contador = 0;
char modo[16] = "AUTO";

void applyOutputs(const char* name) {
    // Called after the HMI wrote a variable.
    digitalWrite(LED_BUILTIN, marcha ? HIGH : LOW);
    (void)name;
}

void setup() {
    pinMode(LED_BUILTIN, OUTPUT);
    Serial.begin(115200);
    orva.begin(Serial);
    orva.onWrite(applyOutputs);
    orva.exposeFloat("temperatura", &temperatura, false);
    orva.exposeFloat("consigna", &consigna, true);
    orva.exposeBool("marcha", &marcha, true);
    orva.exposeBool("alarma", &alarma, false);
    orva.exposeLong("contador", &contador, false);
    orva.exposeString("modo", modo, sizeof modo, true);
}

void loop() {
    orva.poll();
    temperatura = analogRead(A0) * (100.0f / 1023.0f);
    alarma = temperatura > consigna;
    contador = static_cast<int32_t>(millis() / 1000UL);
}
