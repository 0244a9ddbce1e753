// A line edit for passwords, keys and tokens: masked echo, no completer, the dynamic property
// `orva_secret` set. Its text is taken as typed (never trimmed) and never shown elsewhere.
#pragma once
#include <QLineEdit>

namespace orva {

class SecretLineEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit SecretLineEdit(QWidget* parent = nullptr);
};

}  // namespace orva
