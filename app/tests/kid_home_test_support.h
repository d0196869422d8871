#pragma once

// The kid economy and the kid home's parts over one database and profile
// store, for the kid screens' suites, and the rows of a screen's list.

#include <QAbstractItemModel>
#include <QVariantList>

#include <memory>

#include "core/kid/kid_economy.h"
#include "core/kid/kid_holders.h"
#include "features/kid/kid_home_port.h"

namespace murvello::kid_test {

// An economy whose token sync is never asked for.
inline std::shared_ptr<KidEconomyService> quietEconomy(AppDatabase& db, std::shared_ptr<EnforcementAdapter> adapter,
                                                       std::shared_ptr<KidProfileStore> store, Clock clock) {
    KidEconomySetup setup;
    setup.database = &db;
    setup.adapter = std::move(adapter);
    setup.store = std::move(store);
    setup.clock = std::move(clock);
    setup.syncSoon = [] {};
    return std::make_shared<KidEconomyService>(setup);
}

// The home's link, coin events, day and wallet holders over that economy, on
// this computer; the content is left to the caller.
inline KidHomePort::Parts homeParts(std::shared_ptr<KidEconomyService> economy, std::shared_ptr<KidProfileStore> store,
                                    Clock clock) {
    KidHomePort::Parts parts;
    parts.link = std::make_shared<KidLinkController>(std::move(store));
    parts.events = std::make_shared<KidCoinEventsHolder>(economy);
    parts.day = std::make_shared<KidDayHolder>(economy, parts.events);
    parts.wallet = std::make_shared<KidWalletHolder>(parts.events, parts.day);
    parts.economy = std::move(economy);
    parts.platform = ContentPlatform::windows;
    parts.clock = std::move(clock);
    return parts;
}

// The rows of a list a view model offers, each as its roles by name: what a
// delegate reads.
inline QVariantList rowsOf(QObject* viewModel, const char* list) {
    QVariantList rows;
    auto* model = qobject_cast<QAbstractItemModel*>(viewModel->property(list).value<QObject*>());
    if (!model) return rows;
    const auto roles = model->roleNames();
    for (int row = 0; row < model->rowCount(); ++row) {
        QVariantMap values;
        for (auto role = roles.begin(); role != roles.end(); ++role) {
            if (role.value() == "entry") continue;  // the whole row again
            values.insert(QString::fromLatin1(role.value()), model->data(model->index(row, 0), role.key()));
        }
        rows.append(values);
    }
    return rows;
}

}  // namespace murvello::kid_test
