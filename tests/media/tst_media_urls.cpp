// What the player makes of a URL: its classification, the size and rate suffix of capture devices, the
// host and port of the TCP pre-check, and where a device URL leads (V4L2 node by card name, /dev path),
// devices that are not there included. (The options each input is opened with act in tst_media_stop,
// tst_media_live and tst_media_vcam; a live camera on the device road: tst_media_vcam.)
#include "PlayerProbe.h"

#include "HangingTcpServer.h"
#include "media/CaptureInputResolver.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

class UrlHandlingTest : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

    void addNode(const QString &node, const QString &name, int index)
    {
        const QString nodeDir = dir.filePath("sys/" + node);
        QVERIFY(QDir().mkpath(nodeDir));
        const std::pair<QString, QString> files[] = {{"/name", name}, {"/index", QString::number(index)}};
        for (const auto &[file, text] : files) {
            QFile out(nodeDir + file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(text.toUtf8() + "\n");
        }
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        addNode("video0", "Integrated Webcam", 0);
        addNode("video1", "Integrated Webcam", 1);
        addNode("video2", "UVC Camera", 1);
        addNode("video3", "UVC Camera", 0);
        QVERIFY(TestMedia::ffmpeg(dir.path(),
                                  "-f lavfi -i smptebars=size=64x48:rate=25:duration=1 -c:v libx264 "
                                  "-pix_fmt yuv420p bars.mp4"));
    }

    void classifiesUrl_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("network");
        QTest::addColumn<bool>("device");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("rate");
        QTest::addColumn<QString>("host"); // and port: where the TCP pre-check connects; "": not checked
        QTest::addColumn<int>("port");
        // url "" means the input unchanged; devices keep 640x480 without a size suffix.
        auto row = [](const char *name, const char *input, const char *url, bool network, bool device,
                      QSize size = {640, 480}, int rate = 0, const char *host = "", int port = 0) {
            QTest::newRow(name) << QString(input) << QString(*url ? url : input) << network << device << size
                                << rate << QString(host) << port;
        };
        row("device with size and rate", "video=Cam|1280x720|25", "video=Cam", false, true, {1280, 720}, 25);
        row("camera session template", "video=UVC Camera|640x512", "video=UVC Camera", false, true,
            {640, 512});
        row("device without suffix", "video=Cam", "", false, true);
        row("size part without x", "video=Cam x|1280|25", "video=Cam x", false, true, {1280, 0}, 25);
        row("empty size part", "video=xCam|", "video=xCam", false, true, {0, 0}, 0);
        row("dev node", "/dev/video0", "", false, true);
        row("capital RTSP", "RTSP://10.0.0.2/live", "", true, false);
        row("capital Video", "Video=Cam|1280x720", "", false, false);
        row("capital RTMP", "RTMP://h/live/x", "", true, false);
        row("http", "http://h/x.mp4", "", true, false);
        row("file", "/tmp/x.mp4", "", false, false);
        row("file named video", "video.mp4", "", false, false);
        row("file named video with a bar", "video|1x2.mp4", "", false, false);
        const auto stream = [&row](const char *name, const char *input, const char *host, int port) {
            row(name, input, "", true, false, {640, 480}, 0, host, port);
        };
        stream("user, password and port", "rtsp://admin:secret@192.168.1.64:8554/Streaming/101",
               "192.168.1.64", 8554);
        stream("address and port", "rtsp://10.1.2.3:9000/live", "10.1.2.3", 9000);
        stream("rtmp without port is tried on 554", "rtmp://10.1.2.3/live/x", "10.1.2.3", 554);
        stream("password but no port", "rtsp://u:p@10.1.2.3/live", "10.1.2.3", 554);
        stream("host name stays a name", "rtsp://camera.local:554/live", "rtsp://camera.local:554/live", 554);
    }
    void classifiesUrl()
    {
        QFETCH(QString, input);
        QFETCH(QString, url);
        QFETCH(bool, network);
        QFETCH(bool, device);
        QFETCH(QSize, size);
        QFETCH(int, rate);
        QFETCH(QString, host);
        QFETCH(int, port);
        if (!host.isEmpty()) {
            const FFmpegThread::ConnectTarget target = FFmpegThread::connectTarget(input);
            QCOMPARE(target.host, host);
            QCOMPARE(int(target.port), port);
        }
        FFmpegThread player;
        player.setHardware("vaapi");
        player.setUrl(input);
        PlayerSettings settings = player.currentSettings();
        QCOMPARE(settings.url, url);
        QCOMPARE(settings.isNetwork, network);
        QCOMPARE(settings.isDevice, device);
        QCOMPARE(QSize(settings.videoWidth, settings.videoHeight), size);
        QCOMPARE(settings.frameRate, rate);
        // At the open a device decodes in software, and RTMP records raw.
        MediaUrl::applyOpenRules(settings);
        QCOMPARE(settings.hardware, device ? "none" : "vaapi");
        QCOMPARE(settings.saveMp4, !input.startsWith("rtmp", Qt::CaseInsensitive));
    }

    void resolvesDeviceUrl_data()
    {
        QTest::addColumn<QString>("deviceUrl");
        QTest::addColumn<QString>("openUrl");
        auto row = [](const char *name, const char *device, const char *open) {
            QTest::newRow(name) << QString(device) << QString(open);
        };
        row("card name to its capture node", "video=UVC Camera", "DEV/video3");
        row("first capture node of a name", "video=Integrated Webcam", "DEV/video0");
        row("dev path as it is", "/dev/video7", "/dev/video7");
        row("unknown name still v4l2", "video=Nothing Here", "Nothing Here");
    }
    void resolvesDeviceUrl()
    {
        QFETCH(QString, deviceUrl);
        QFETCH(QString, openUrl);
        const CaptureInputResolver resolver(dir.filePath("sys"), dir.filePath("dev"));
        const CaptureInputResolver::Input input = resolver.resolve(deviceUrl);
        QCOMPARE(input.url, QString(openUrl).replace("DEV", dir.filePath("dev")));
        QCOMPARE(input.format, QString("v4l2"));
    }

    // An input that does not open ends the run with an error and a finish, and the player says why.
    void failedOpenEmitsErrorThenFinish_data()
    {
        QTest::addColumn<QString>("url"); // FILE: a playable file; PORT: a port that listens
        QTest::addColumn<QString>("hardware");
        QTest::addColumn<QString>("failure"); // what openFailure() says: the system's reason, if there is one
        const auto row = [](const char *tag, const char *url, const char *hardware, const char *failure) {
            QTest::newRow(tag) << url << hardware << failure;
        };
        row("missing file", "/nonexistent/missing.mp4", "none", "No such file or directory");
        row("made-up hardware", "FILE", "turbodecoder", "");
        // The pre-check never looks a host name up: it fails although the port listens, and nothing opens.
        row("pre-check by host name", "rtsp://localhost:PORT/live", "none", "");
        row("unknown card name", "video=No Such Camera|640x512", "none", "No such file or directory");
        row("missing node", "/dev/video77", "none", "No such file or directory");
    }
    void failedOpenEmitsErrorThenFinish()
    {
        QFETCH(QString, url);
        QFETCH(QString, hardware);
        QFETCH(QString, failure);
        HangingTcpServer server;
        url.replace("FILE", dir.filePath("bars.mp4")).replace("PORT", QString::number(server.serverPort()));
        PlayerRun run;
        run.player.captureResolver = CaptureInputResolver(dir.filePath("sys"), dir.filePath("dev"));
        run.player.setCheckConn(true);
        run.player.setHardware(hardware);
        QVERIFY(run.play(url));
        QCOMPARE(run.order, QStringList({"error", "finish"}));
        QCOMPARE(run.player.openFailure(), failure);
        QCOMPARE(server.connections(), 0);
    }
};

QTEST_GUILESS_MAIN(UrlHandlingTest)
#include "tst_media_urls.moc"
