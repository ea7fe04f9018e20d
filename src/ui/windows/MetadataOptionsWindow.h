#pragma once
// Made hidden by the Open event and never shown: it has no opening work and no content
// of its own in this program.
#include <QWidget>

class MetadataOptionsWindow : public QWidget {
    Q_OBJECT
public:
    explicit MetadataOptionsWindow(QWidget* parent = nullptr);

    // Never becomes visible, whoever asks.
    void setVisible(bool visible) override;
};
