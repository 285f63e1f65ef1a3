<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_GB">
<context>
    <name>StationWindow</name>
    <message>
        <location filename="stationwindow.cpp" line="43"/>
        <source>读取</source>
        <translation>read</translation>
    </message>
    <message>
        <location filename="stationwindow.cpp" line="45"/>
        <source>比较</source>
        <translation>compare</translation>
    </message>
    <message>
        <location filename="stationwindow.cpp" line="47"/>
        <source>写入</source>
        <translation>write</translation>
    </message>
    <message>
        <location filename="stationwindow.cpp" line="49"/>
        <source>回读</source>
        <translation>read back</translation>
    </message>
    <message>
        <location filename="stationwindow.cpp" line="54"/>
        <source>检查</source>
        <translation>check</translation>
    </message>
    <message>
        <location filename="stationwindow.cpp" line="151"/>
        <source>重测</source>
        <translation>Retest</translation>
    </message>
    <message>
        <location filename="stationwindow.cpp" line="165"/>
        <source>USB %1</source>
        <translation>USB %1</translation>
    </message>
    <message>
        <location filename="stationwindow.cpp" line="211"/>
        <source>请扫码</source>
        <translation>Scan, please</translation>
    </message>
    <message>
        <location filename="stationwindow.cpp" line="212"/>
        <source>扫描条码后开始</source>
        <translation>starts once its barcode is scanned</translation>
    </message>
    <message>
        <location filename="stationwindow.cpp" line="222"/>
        <source>第 %1 次测试</source>
        <translation>attempt %1</translation>
    </message>
    <message>
        <location filename="stationwindow.cpp" line="238"/>
        <source>完成后关闭</source>
        <translation>finishing, then closing</translation>
    </message>
    <message>
        <location filename="stationwindow.cpp" line="263"/>
        <source>工位</source>
        <translation>Station</translation>
    </message>
    <message>
        <location filename="stationwindow.cpp" line="294"/>
        <source>配置有误，未打开任何端口：</source>
        <translation>The profile or report is refused; no port was opened:</translation>
    </message>
    <message>
        <location filename="stationwindow.cpp" line="303"/>
        <source>工位 %1</source>
        <translation>Station %1</translation>
    </message>
    <message>
        <location filename="stationwindow.cpp" line="382"/>
        <source>完成 %1    通过 %2    失败 %3    重测 %4    直通率 %5</source>
        <translation>Done %1    Passed %2    Failed %3    Retested %4    First-pass yield %5</translation>
    </message>
    <message>
        <location filename="stationwindow.cpp" line="401"/>
        <source>报告 %1 节电芯，应为 %2 节</source>
        <translation>%1 cells reported, %2 expected</translation>
    </message>
    <message>
        <location filename="stationwindow.cpp" line="403"/>
        <source>电芯 %1 电压 %2，低于 %3</source>
        <translation>cell %1 at %2 below %3</translation>
    </message>
    <message>
        <location filename="stationwindow.cpp" line="405"/>
        <source>电芯 %1 电压 %2，高于 %3</source>
        <translation>cell %1 at %2 above %3</translation>
    </message>
    <message>
        <location filename="stationwindow.cpp" line="407"/>
        <source>电芯压差 %1 mV，超过 %2 mV</source>
        <translation>cells %1 mV apart, more than %2 mV</translation>
    </message>
    <message>
        <location filename="stationwindow.cpp" line="409"/>
        <source>温度 %1，低于 %2</source>
        <translation>temperature %1 below %2</translation>
    </message>
    <message>
        <location filename="stationwindow.cpp" line="411"/>
        <source>温度 %1，高于 %2</source>
        <translation>temperature %1 above %2</translation>
    </message>
    <message>
        <location filename="stationwindow.cpp" line="413"/>
        <source>静置电流 %1 mA，超过 %2 mA</source>
        <translation>current %1 mA at rest, more than %2 mA</translation>
    </message>
    <message>
        <location filename="stationwindow.cpp" line="415"/>
        <source>总电压与电芯之和相差 %1 mV，超过 %2 mV</source>
        <translation>total voltage %1 mV from the cells&apos; sum, more than %2 mV</translation>
    </message>
    <message>
        <location filename="stationwindow.cpp" line="418"/>
        <source>%1失败</source>
        <translation>%1 failed</translation>
    </message>
    <message>
        <location filename="stationwindow.cpp" line="441"/>
        <source>报告写入失败，工位停止：%1</source>
        <translation>The report could not be written, the station stops: %1</translation>
    </message>
    <message>
        <location filename="stationwindow.cpp" line="520"/>
        <source>正在关闭：进行中的板子完成后关闭（再次关闭立即结束）</source>
        <translation>Closing: the boards under way finish first (close again to end at once)</translation>
    </message>
</context>
</TS>
