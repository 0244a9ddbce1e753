// The seam that makes the studio's child processes (the simulator): the default is a plain
// QProcess; tests install a factory that sets the fake program's environment.
#pragma once

class QObject;
class QProcess;

namespace orva {

class ProcessFactory {
public:
    virtual ~ProcessFactory() = default;
    // A new, not yet started process owned by `parent`.
    virtual QProcess* create(QObject* parent) = 0;
};

// The factory in use (plain QProcess unless a test installed another).
ProcessFactory& process_factory();
// Installs `factory` (not owned); nullptr restores the plain one.
void set_process_factory(ProcessFactory* factory);

}  // namespace orva
