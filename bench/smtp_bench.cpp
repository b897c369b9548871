// Sends one file as a PDF-form attachment to a local SMTP sink, or writes that message to a file
// (the ready message that curl uploads for comparison). Run through bench/smtp_bench.sh.
#include "common/Error.h"
#include "mailing/SendMail.h"

#include <cstdio>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

using namespace Qt::StringLiterals;
using namespace varnelo::mailing;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4 || (args[1] != u"send" && args[1] != u"write")) {
        std::fprintf(stderr, "usage: smtp_bench send PORT FILE | smtp_bench write OUT FILE\n");
        return 2;
    }
    MailRequest request;
    request.fromAddress = u"bench@varnelo.test"_s;
    request.recipients = u"sink@varnelo.test"_s;
    request.subject = u"Benchmark"_s;
    request.fileNames = {args[3] + u"=bench.pdf"_s};
    try {
        if (args[1] == u"write") {
            QFile out(args[2]);
            if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 1;
            composeMessage(request).writeTo(out);
            return 0;
        }
        request.smtp.host = u"127.0.0.1"_s;
        request.smtp.port = args[2].toInt();
        QElapsedTimer clock;
        clock.start();
        sendMail(request);
        std::printf("sent in %lld ms\n", static_cast<long long>(clock.elapsed()));
    } catch (const varnelo::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
