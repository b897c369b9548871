// Test doubles for the core's seams: a prompter that records and answers, and a settable clock.
#pragma once

#include "app/Clock.h"
#include "app/Prompter.h"

#include <QStringList>

namespace varnelo::test {

class RecordingPrompter final : public app::Prompter {
public:
    void showError(const QString& text) override { errors << text; }
    void showEngineErrors(const QStringList& messages) override { engineErrors << messages; }
    bool confirm(const QString& question) override {
        questions << question;
        return answer;
    }

    QStringList errors;
    QList<QStringList> engineErrors;
    QStringList questions;
    bool answer = true;
};

class FixedClock final : public app::Clock {
public:
    explicit FixedClock(QDateTime moment = QDateTime(QDate(2026, 12, 13), QTime(8, 32, 5, 640)))
        : moment(std::move(moment)) {}
    QDateTime now() const override { return moment; }
    QDateTime moment;
};

} // namespace varnelo::test
