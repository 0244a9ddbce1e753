/*
 * Holds one program-wide factory pointer; while it is null, process_factory() hands out a static
 * plain factory, built on the first call.
 */
#include "designer/studio/process_factory.h"

#include <QProcess>

namespace orva {

namespace {

class PlainProcesses final : public ProcessFactory {
public:
    QProcess* create(QObject* parent) override { return new QProcess(parent); }
};

ProcessFactory* installed = nullptr;

}  // namespace

ProcessFactory& process_factory() {
    static PlainProcesses plain;
    return installed ? *installed : plain;
}

void set_process_factory(ProcessFactory* factory) { installed = factory; }

}  // namespace orva
