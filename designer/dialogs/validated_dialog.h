// A dialog that closes accepted only when its validator returns no messages; otherwise a
// critical "Configuración inválida" box lists them under the header and the dialog stays
// open with its entries.
#pragma once
#include <QDialog>
#include <QString>
#include <QStringList>

namespace orva {

class ValidatedDialog : public QDialog {
    Q_OBJECT
public:
    // `header`: the box's first line, e.g. "No se puede guardar este perfil:".
    explicit ValidatedDialog(const QString& header, QWidget* parent = nullptr);

    void accept() override;

protected:
    virtual QStringList validation_errors() const = 0;

private:
    QString header_;
};

// "{header}\n\n• {message}\n• {message}…".
QString refusal_text(const QString& header, const QStringList& messages);

}  // namespace orva
