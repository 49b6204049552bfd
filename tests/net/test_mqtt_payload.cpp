#include "device/counter.h"
#include "net/mqtt_payload.h"
#include "net/mqtt_url.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

namespace korvinet::net {
namespace {

TEST(MqttUrlTest, ParsesWhatAStationIsGivenAndRejectsTheRest) {
    struct Good {
        const char* text;
        bool tls;
        const char* user;
        const char* host;
        int port;
    };
    const Good good[] = {
        {"mqtt://broker.lan", false, "", "broker.lan", 1883},
        {"mqtts://broker.lan", true, "", "broker.lan", 8883},
        {"MQTT://alice@10.0.0.2:1884/", false, "alice", "10.0.0.2", 1884},
        {"mqtts://station%40roof@mq.example.org:8884", true, "station@roof", "mq.example.org",
         8884},
        {"mqtt://[::1]:1885", false, "", "::1", 1885},
        {"mqtt://[fd00::2]", false, "", "fd00::2", 1883},
    };
    for (const Good& g : good) {
        QString error;
        const auto url = ParseMqttUrl(QString::fromUtf8(g.text), &error);
        ASSERT_TRUE(url.has_value()) << g.text << ": " << error.toStdString();
        EXPECT_EQ(url->tls, g.tls) << g.text;
        EXPECT_EQ(url->user, QString::fromUtf8(g.user)) << g.text;
        EXPECT_EQ(url->host, QString::fromUtf8(g.host)) << g.text;
        EXPECT_EQ(url->port, g.port) << g.text;
        // Shown again in messages, it parses to the same.
        const auto again = ParseMqttUrl(url->Display(), nullptr);
        ASSERT_TRUE(again.has_value()) << url->Display().toStdString();
        EXPECT_EQ(again->user, url->user);
        EXPECT_EQ(again->host, url->host);
        EXPECT_EQ(again->port, url->port);
    }

    struct Bad {
        const char* text;
        const char* reason; // part of the one-line error
    };
    const Bad bad[] = {
        {"http://broker.lan", "mqtt:// or mqtts://"},
        {"broker.lan:1883", "mqtt:// or mqtts://"},
        {"mqtt://", "host name is missing"},
        {"mqtt://alice@", "host name is missing"},
        {"mqtt://@broker", "user name"},
        {"mqtt://alice:secret@broker", "password does not belong"},
        {"mqtt://broker:0", "1 to 65535"},
        {"mqtt://broker:65536", "1 to 65535"},
        {"mqtt://broker:+80", "1 to 65535"},
        {"mqtt://broker:", "port"},
        {"mqtt://broker/topic", "only [user@]host[:port]"},
        {"mqtt://bro ker", "malformed"},
        {"mqtt://[::1", "]"},
        {"mqtt://[::1]x", "unexpected"},
    };
    for (const Bad& b : bad) {
        QString error;
        EXPECT_FALSE(ParseMqttUrl(QString::fromUtf8(b.text), &error).has_value()) << b.text;
        EXPECT_TRUE(error.contains(QString::fromUtf8(b.reason)))
            << b.text << ": " << error.toStdString();
        EXPECT_FALSE(error.contains(QLatin1Char('\n')));
    }
    QString error;
    ParseMqttUrl(QStringLiteral("mqtt://alice:secret@broker"), &error);
    EXPECT_FALSE(error.contains(QStringLiteral("secret"))) << "a password is never printed";
}

TEST(MqttUrlTest, PasswordFileGivesItsFirstLine) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto write = [&](const char* name, const QByteArray& content) {
        QFile file(dir.filePath(QLatin1String(name)));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return file.fileName();
    };
    QString error;
    EXPECT_EQ(ReadPasswordFile(write("crlf", " p\xC3\xA4ss word \r\nsecond\n"), &error),
              QString::fromUtf8(" p\xC3\xA4ss word "));
    EXPECT_EQ(ReadPasswordFile(write("bare", "pw"), &error), QStringLiteral("pw"));
    EXPECT_FALSE(ReadPasswordFile(write("empty", "\n"), &error).has_value());
    EXPECT_TRUE(error.endsWith(QStringLiteral("holds no password"))) << error.toStdString();
    EXPECT_FALSE(ReadPasswordFile(dir.filePath(QStringLiteral("missing")), &error).has_value());
    EXPECT_TRUE(error.startsWith(QStringLiteral("Cannot read the MQTT password file")))
        << error.toStdString();
}

MqttReading Example() {
    MqttReading r;
    r.seq = 41;
    r.time = QDateTime(QDate(2026, 12, 9), QTime(1, 23, 45), QTimeZone(3600));
    r.value = 0.0123;
    r.unitCode = 2;
    r.cpm = 7.24;
    r.counts = 3;
    r.intervalMs = 3000;
    return r;
}

TEST(MqttPayloadTest, ReadingJsonHasItsKeysInOrderAndTheWindowsDigits) {
    struct Case {
        const char* what;
        std::function<void(MqttReading&)> change;
        const char* json;
    };
    const Case cases[] = {
        {"the usual reading", [](MqttReading&) {},
         R"({"seq": 41, "time": "2026-12-09T01:23:45+01:00", "value": 0.012, "unit": "mR/hr", )"
         R"("cpm": 7.2, "counts": 3, "interval_ms": 3000, "alarm": false})"},
        {"microroentgen, alarm, west of Greenwich",
         [](MqttReading& r) {
             r.unitCode = 3;
             r.value = 12.5; // an exact half rounds to even, as the window shows it
             r.alarm = true;
             r.seq = 18446744073709551615ull;
             r.time = QDateTime(QDate(2027, 1, 2), QTime(23, 0, 5), QTimeZone(-(3 * 3600 + 1800)));
         },
         "{\"seq\": 18446744073709551615, \"time\": \"2027-01-02T23:00:05-03:30\", \"value\": 12, "
         "\"unit\": \"\xC2\xB5R/hr\", \"cpm\": 7.2, \"counts\": 3, \"interval_ms\": 3000, "
         "\"alarm\": true}"},
        {"overrange", [](MqttReading& r) { r.value = TCounter::kOverrange; },
         R"({"seq": 41, "time": "2026-12-09T01:23:45+01:00", "value": null, "unit": "mR/hr", )"
         R"("cpm": 7.2, "counts": 3, "interval_ms": 3000, "alarm": false, "overrange": true})"},
        {"fault and confidence interval",
         [](MqttReading& r) {
             r.unitCode = 4;
             r.value = 0.114;
             r.fault = QStringLiteral("no \"counts\"");
             r.ciLow = 0.0951;
             r.ciHigh = 0.13;
         },
         R"({"seq": 41, "time": "2026-12-09T01:23:45+01:00", "value": 0.11, "unit": "µSv/hr", )"
         R"("cpm": 7.2, "counts": 3, "interval_ms": 3000, "alarm": false, )"
         R"("fault": "no \"counts\"", "ci_low": 0.10, "ci_high": 0.13})"},
        {"counts health and a late delivery",
         [](MqttReading& r) {
             r.health = QStringLiteral("too regular");
             r.healthStatistic = 0.0123456;
         },
         R"({"seq": 41, "time": "2026-12-09T01:23:45+01:00", "value": 0.012, "unit": "mR/hr", )"
         R"("cpm": 7.2, "counts": 3, "interval_ms": 3000, "alarm": false, "health": "too regular", )"
         R"("health_statistic": 0.0123, "replayed": true})"},
        {"no number to show",
         [](MqttReading& r) {
             r.value = std::numeric_limits<double>::quiet_NaN();
             r.cpm = std::numeric_limits<double>::infinity();
         },
         R"({"seq": 41, "time": "2026-12-09T01:23:45+01:00", "value": null, "unit": "mR/hr", )"
         R"("cpm": null, "counts": 3, "interval_ms": 3000, "alarm": false})"},
    };
    for (const Case& c : cases) {
        MqttReading r = Example();
        c.change(r);
        const QByteArray json = ReadingPayload(r, !r.health.isEmpty());
        EXPECT_EQ(json.toStdString(), std::string(c.json)) << c.what;
        QJsonParseError error{};
        QJsonDocument::fromJson(json, &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << c.what;
    }
    EXPECT_EQ(
        StatePayload(Example(), 12345).toStdString(),
        R"({"seq": 41, "time": "2026-12-09T01:23:45+01:00", "value": 0.012, "unit": "mR/hr", )"
        R"("cpm": 7.2, "counts": 3, "interval_ms": 3000, "alarm": false, "total_counts": 12345})");
}

TEST(MqttPayloadTest, TopicsStayWithinTheirLevels) {
    EXPECT_EQ(TopicsFor(QStringLiteral("korvinet"), QStringLiteral("KV1234")).reading,
              QStringLiteral("korvinet/KV1234/reading"));
    EXPECT_EQ(TopicsFor(QStringLiteral("site/roof"), QStringLiteral("a/b+#c d")).status,
              QStringLiteral("site/roof/a_b__c_d/status"));
    EXPECT_EQ(TopicLevel(QString()), QStringLiteral("unknown"));
    for (const char* good : {"korvinet", "site/roof", "k-1_x"}) {
        EXPECT_TRUE(TopicPrefixProblem(QString::fromUtf8(good)).isEmpty()) << good;
    }
    for (const char* bad : {"", "a/+", "#", "/korvinet", "korvinet/", "a//b", "$SYS"}) {
        EXPECT_FALSE(TopicPrefixProblem(QString::fromUtf8(bad)).isEmpty()) << bad;
    }
}

TEST(MqttPayloadTest, IdsCarryThePrefixBesideTheDefault) {
    EXPECT_EQ(StationClientId(QStringLiteral("korvinet"), QStringLiteral("KV1")),
              QStringLiteral("korvinet-station-KV1"));
    EXPECT_EQ(StationClientId(QStringLiteral("site/roof"), QStringLiteral("KV1")),
              QStringLiteral("korvinet-station-site_roof_KV1"));
    const auto deviceTopic = [](const char* prefix) {
        const DiscoveryDevice device{QStringLiteral("KV1"), {}, {}, 2, QLatin1String(prefix), 12};
        return DiscoveryMessages(TopicsFor(QLatin1String(prefix), device.serial), device)
            .back()
            .topic;
    };
    EXPECT_EQ(deviceTopic("korvinet"), QStringLiteral("homeassistant/device/korvinet_KV1/config"));
    EXPECT_EQ(deviceTopic("site/roof"),
              QStringLiteral("homeassistant/device/korvinet_site_roof_KV1/config"));
}

// The device config, field by field as Home Assistant reads it.
TEST(MqttPayloadTest, DiscoveryIsOneDeviceWithItsOriginAndEntities) {
    const MqttTopics topics = TopicsFor(QStringLiteral("site/roof"), QStringLiteral("KV 12"));
    const DiscoveryDevice device{QStringLiteral("KV 12"),     QStringLiteral("KVT-PULSE1"),
                                 QStringLiteral("1.0.3.0"),   4,
                                 QStringLiteral("site/roof"), 12};
    const auto messages = DiscoveryMessages(topics, device);
    ASSERT_EQ(messages.size(), 3u);
    // The configs of earlier versions are emptied first.
    EXPECT_EQ(messages[0].topic,
              QStringLiteral("homeassistant/sensor/korvinet_KV_12_reading/config"));
    EXPECT_EQ(messages[1].topic,
              QStringLiteral("homeassistant/binary_sensor/korvinet_KV_12_alarm/config"));
    EXPECT_TRUE(messages[0].payload.isEmpty() && messages[1].payload.isEmpty());
    EXPECT_EQ(messages[2].topic,
              QStringLiteral("homeassistant/device/korvinet_site_roof_KV_12/config"));
    for (const MqttMessage& m : messages)
        EXPECT_TRUE(m.retain) << m.topic.toStdString();

    const QJsonObject config = QJsonDocument::fromJson(messages[2].payload).object();
    const QJsonObject dev = config["device"].toObject();
    EXPECT_EQ(dev["identifiers"].toArray(), QJsonArray{"korvinet_site_roof_KV_12"});
    EXPECT_EQ(dev["name"], "Korvinet KV_12 (site/roof)");
    EXPECT_EQ(dev["serial_number"], "KV 12");
    EXPECT_EQ(dev["model"], "KVT-PULSE1");
    EXPECT_EQ(dev["sw_version"], "1.0.3.0");
    EXPECT_EQ(config["origin"].toObject(),
              (QJsonObject{{"name", "Korvinet"}, {"sw_version", "1.0.3.0"}}));
    EXPECT_EQ(config["state_topic"], topics.state);
    EXPECT_EQ(config["qos"], 1);
    EXPECT_EQ(config["availability_mode"], "all");
    const QJsonObject station{{"topic", topics.status},
                              {"payload_available", "online"},
                              {"payload_not_available", "offline"}};
    const QJsonObject counter{
        {"topic", topics.counter},
        {"payload_available", "connected"},
        {"payload_not_available", "absent"},
        {"value_template", "{{ 'connected' if value == 'connected' else 'absent' }}"}};
    EXPECT_EQ(config["availability"].toArray(), (QJsonArray{station, counter}));

    struct Entity {
        const char* id;
        QJsonObject fields; // besides "unique_id", which is the device's id and the entity's
    };
    const QString problem =
        "{{ 'ON' if value_json.get('health') in ['bursts', 'too regular', 'stopped'] else 'OFF' }}";
    const Entity entities[] = {
        {"dose_rate_usv_h",
         {{"p", "sensor"},
          {"name", "Dose rate (uSv/h)"},
          {"value_template", "{{ value_json.value }}"},
          {"unit_of_measurement", "\u03BCSv/h"},
          {"state_class", "measurement"},
          {"suggested_display_precision", 2},
          {"expire_after", 12},
          {"icon", "mdi:radioactive"},
          {"json_attributes_topic", topics.state}}},
        {"cpm",
         {{"p", "sensor"},
          {"name", "Counts per minute"},
          {"value_template", "{{ value_json.cpm }}"},
          {"unit_of_measurement", "CPM"},
          {"state_class", "measurement"},
          {"suggested_display_precision", 1},
          {"expire_after", 12}}},
        {"total_counts",
         {{"p", "sensor"},
          {"name", "Total counts"},
          {"value_template", "{{ value_json.total_counts }}"},
          {"state_class", "total_increasing"},
          {"icon", "mdi:counter"},
          {"expire_after", 12}}},
        {"alarm",
         {{"p", "binary_sensor"},
          {"name", "Alarm"},
          {"device_class", "safety"},
          {"value_template", "{{ 'ON' if value_json.alarm else 'OFF' }}"},
          {"expire_after", 12}}},
        // Counts stopped make the counter unavailable, not the problem.
        {"problem",
         {{"p", "binary_sensor"},
          {"name", "Counter problem"},
          {"device_class", "problem"},
          {"entity_category", "diagnostic"},
          {"value_template", problem},
          {"availability", QJsonArray{station}}}},
        // The other units' entities are removed: nothing but the platform.
        {"count_rate_uncompensated", {{"p", "sensor"}}},
        {"count_rate", {{"p", "sensor"}}},
        {"dose_rate_mr_h", {{"p", "sensor"}}},
        {"dose_rate_ur_h", {{"p", "sensor"}}},
    };
    const QJsonObject components = config["components"].toObject();
    EXPECT_EQ(components.size(), static_cast<qsizetype>(std::size(entities)));
    for (const Entity& e : entities) {
        QJsonObject expected = e.fields;
        if (expected.size() > 1)
            expected.insert("unique_id", QStringLiteral("korvinet_site_roof_KV_12_") + e.id);
        EXPECT_EQ(components[QLatin1String(e.id)].toObject(), expected) << e.id;
    }
}

// Home Assistant's unit strings, and one entity per unit.
TEST(MqttPayloadTest, EachUnitHasItsOwnEntity) {
    const char* const units[] = {"CPM", "CPM", "mR/h", "\u03BCR/h", "\u03BCSv/h"};
    const char* const ids[] = {"count_rate_uncompensated", "count_rate", "dose_rate_mr_h",
                               "dose_rate_ur_h", "dose_rate_usv_h"};
    const MqttTopics topics = TopicsFor(QStringLiteral("korvinet"), QStringLiteral("KV1"));
    for (std::uint8_t code = 0; code < 5; ++code) {
        EXPECT_EQ(HomeAssistantUnit(code), QString::fromUtf8(units[code])) << int(code);
        const DiscoveryDevice device{QStringLiteral("KV1"),      {}, {}, code,
                                     QStringLiteral("korvinet"), 12};
        const QJsonObject components =
            QJsonDocument::fromJson(DiscoveryMessages(topics, device).back().payload)
                .object()["components"]
                .toObject();
        for (const char* id : ids)
            EXPECT_EQ(components[QLatin1String(id)].toObject().contains("unique_id"),
                      QLatin1String(id) == QLatin1String(ids[code]))
                << int(code) << " " << id;
        // In uncompensated CPM the reading is the counts per minute itself.
        EXPECT_EQ(components["cpm"].toObject().size() == 1, code == 0) << int(code);
    }
}

} // namespace
} // namespace korvinet::net
