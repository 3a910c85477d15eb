// Saves a catalogue of 10,000 bundles into the database file named on the command line, one generation
// further than the file holds: every bundle's dataIn becomes the generation. Prints "saving" before the save
// and "saved <ms>" after it, so that the crash test can kill it in the middle.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStandardPaths>

#include <cstdio>

#include "gui/catalogue/ApplicationTableModel.h"
#include "gui/history/Database.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    if (argc != 2) {
        std::fprintf(stderr, "usage: save_child <database file>\n");
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    auto model = QSharedPointer<ApplicationTableModel>::create(QString());
    Database database(path);
    database.initialize(model);
    if (!database.isAvailable())
        return 3;
    database.loadModel();

    QList<QSharedPointer<ApplicationBundle>> bundles = model->bundleList();
    const SecurityIdentifier system(QStringLiteral("S-1-5-18"));
    const QDateTime seen = QDateTime(QDate(2026, 12, 1), QTime(12, 0), Qt::UTC);
    quint64 generation = 1;
    if (bundles.isEmpty()) {
        for (int i = 0; i < 10000; ++i) {
            auto b =
                QSharedPointer<ApplicationBundle>::create(QStringLiteral("Bundle %1").arg(i, 5, 10, QLatin1Char('0')));
            b->setLastUpdate(seen);
            for (int j = 0; j < 2; ++j) {
                auto c = QSharedPointer<ApplicationComponent>::create(
                    QStringLiteral("C:\\Windows\\System32\\svchost.exe"), QStringLiteral("Svc%1_%2").arg(i).arg(j),
                    system, SecurityIdentifier(), ServiceApplication);
                c->setLastUpdate(seen);
                c->setBundle(b);
                b->addComponent(c);
            }
            bundles.append(b);
        }
        model->loadBundles(bundles);
    } else {
        generation = bundles.first()->counters().dataIn + 1;
    }
    for (const auto& b : qAsConst(bundles)) {
        b->lockForWrite();
        b->setDataIn(generation);
        b->setDisplayName(QStringLiteral("generation %1").arg(generation));
        b->unlock();
    }

    std::printf("saving\n");
    std::fflush(stdout);
    QElapsedTimer timer;
    timer.start();
    database.saveModel();
    std::printf("saved %lld\n", static_cast<long long>(timer.elapsed()));
    std::fflush(stdout);
    return 0;
}
