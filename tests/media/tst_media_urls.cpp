// What the player makes of a URL: its classification, the size and rate suffix of capture devices, and
// the host and port of the TCP pre-check. (The options each input is opened with act in tst_media_stop,
// tst_media_live and tst_media_vcam.)
#include "PlayerProbe.h"

#include "HangingTcpServer.h"
#include "LogCapture.h"

#include <QtTest>

class UrlHandlingTest : public QObject
{
    Q_OBJECT

private slots:
    void classifiesUrl_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("network");
        QTest::addColumn<bool>("device");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("rate");
        QTest::addColumn<QStringList>("lines");
        // url "" means the input unchanged; devices keep 640x480 without a size suffix.
        auto row = [](const char *name, const char *input, const char *url, bool network, bool device,
                      QSize size = {640, 480}, int rate = 0, const QStringList &lines = {}) {
            QTest::newRow(name) << QString(input) << QString(*url ? url : input) << network << device << size
                                << rate << lines;
        };
        row("device with size and rate", "video=Cam|1280x720|25", "video=Cam", false, true, {1280, 720}, 25,
            {"\"Ch1\" Adjust the size \"video=Cam|1280x720|25\" \"1280x720\"",
             "\"Ch1\" Adjust the FPS \"video=Cam|1280x720|25\" 25"});
        row("camera session template", "video=UVC Camera|640x512", "video=UVC Camera", false, true,
            {640, 512}, 0, {"Adjust the size"});
        row("device without suffix", "video=Cam", "", false, true);
        row("size part without x", "video=Cam x|1280|25", "video=Cam x", false, true, {1280, 0}, 25,
            {"Adjust the FPS"});
        row("empty size part", "video=xCam|", "video=xCam", false, true, {0, 0}, 0, {"Adjust the size"});
        row("dev node", "/dev/video0", "", false, true);
        row("capital RTSP", "RTSP://10.0.0.2/live", "", true, false);
        row("capital Video", "Video=Cam|1280x720", "", false, false);
        row("rtmp", "rtmp://h/live/x", "", true, false);
        row("http", "http://h/x.mp4", "", true, false);
        row("sdp", "/tmp/x.sdp", "", false, false);
        row("file", "/tmp/x.mp4", "", false, false);
        row("file named video", "video.mp4", "", false, false);
        row("file named video with a bar", "video|1x2.mp4", "", false, false);
    }
    void classifiesUrl()
    {
        QFETCH(QString, input);
        QFETCH(QString, url);
        QFETCH(bool, network);
        QFETCH(bool, device);
        QFETCH(QSize, size);
        QFETCH(int, rate);
        QFETCH(QStringList, lines);
        LogCapture log;
        FFmpegThread player;
        player.setUrl(input);
        const PlayerSettings settings = player.currentSettings();
        QCOMPARE(settings.url, url);
        QCOMPARE(settings.isNetwork, network);
        QCOMPARE(settings.isDevice, device);
        QCOMPARE(QSize(settings.videoWidth, settings.videoHeight), size);
        QCOMPARE(settings.frameRate, rate);
        QVERIFY2(log.inOrder(lines), qPrintable(log.lines().join('\n')));
        if (lines.isEmpty())
            QVERIFY(!log.contains(QStringLiteral("Adjust")));
    }

    void openRules_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("hardware");
        QTest::addColumn<bool>("saveMp4");
        QTest::newRow("device decodes in software") << "video=Cam"
                                                    << "none" << true;
        QTest::newRow("rtmp records raw") << "RTMP://127.0.0.1/live/x"
                                          << "vaapi" << false;
        QTest::newRow("file keeps both") << "/tmp/a.mp4"
                                         << "vaapi" << true;
    }
    void openRules()
    {
        QFETCH(QString, input);
        QFETCH(QString, hardware);
        QFETCH(bool, saveMp4);
        FFmpegThread player;
        player.setHardware("vaapi");
        player.setUrl(input);
        PlayerSettings settings = player.currentSettings();
        MediaUrl::applyOpenRules(settings);
        QCOMPARE(settings.hardware, hardware);
        QCOMPARE(settings.saveMp4, saveMp4);
    }

    void precheckTarget_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        auto row = [](const char *name, const char *url, const char *host, int port) {
            QTest::newRow(name) << QString(url) << QString(host) << port;
        };
        row("user, password and port", "rtsp://admin:secret@192.168.1.64:8554/Streaming/101", "192.168.1.64",
            8554);
        row("plain address", "rtsp://192.168.1.64/live", "192.168.1.64", 554);
        row("address and port", "rtsp://10.1.2.3:9000/live", "10.1.2.3", 9000);
        row("rtmp without port is tried on 554", "rtmp://10.1.2.3/live/x", "10.1.2.3", 554);
        row("at sign with too few parts", "rtsp://user@10.1.2.3/live", "10.1.2.3", 554);
        row("password but no port", "rtsp://u:p@10.1.2.3/live", "10.1.2.3", 554);
        row("host name stays a name", "rtsp://camera.local:554/live", "rtsp://camera.local:554/live", 554);
    }
    void precheckTarget()
    {
        QFETCH(QString, url);
        QFETCH(QString, host);
        QFETCH(int, port);
        const FFmpegThread::ConnectTarget target = FFmpegThread::connectTarget(url);
        QCOMPARE(target.host, host);
        QCOMPARE(int(target.port), port);
    }

    void precheckConnectsToListeningPort()
    {
        HangingTcpServer server;
        const QString port = QString::number(server.serverPort());
        QVERIFY(FFmpegThread::checkConnect("rtsp://admin:pw@127.0.0.1:" + port + "/live", 3000));
        LogCapture log;
        // A host name is never looked up: the check fails although the port listens.
        const QString byName = "rtsp://localhost:" + port + "/live";
        QVERIFY(!FFmpegThread::checkConnect(byName, 3000));
        QVERIFY(log.contains(QStringLiteral("\"%1\" connect error").arg(byName)));
    }

    void failedPrecheckFailsOpen()
    {
        LogCapture log;
        PlayerRun run;
        run.player.setCheckConn(true);
        QVERIFY(run.play(QStringLiteral("rtsp://localhost:9/live")));
        QCOMPARE(run.order, QStringList({"error", "finish"}));
        QVERIFY(log.contains(QStringLiteral("connect error")));
        QVERIFY(!log.contains(QStringLiteral("Ready avformat_open_input")));
    }
};

QTEST_GUILESS_MAIN(UrlHandlingTest)
#include "tst_media_urls.moc"
