<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>AccessibleNames</name>
    <message>
        <source>串口</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>波特率</source>
        <translation>Baud rate</translation>
    </message>
    <message>
        <source>停止位</source>
        <translation>Stop bits</translation>
    </message>
    <message>
        <source>校验</source>
        <translation>Parity</translation>
    </message>
    <message>
        <source>监视</source>
        <translation>Monitor</translation>
    </message>
    <message>
        <source>测量周期</source>
        <translation>Measuring period</translation>
    </message>
    <message>
        <source>测量内容</source>
        <translation>Measured values</translation>
    </message>
</context>
<context>
    <name>Ask</name>
    <message>
        <source>标定</source>
        <translation>Calibration</translation>
    </message>
    <message>
        <source>是</source>
        <translation>Yes</translation>
    </message>
    <message>
        <source>否</source>
        <translation>No</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>BusViewWindow</name>
    <message>
        <source>错误</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>未轮询</source>
        <translation>not polled</translation>
    </message>
    <message>
        <source>无应答，慢速轮询</source>
        <translation>no reply, polled slowly</translation>
    </message>
    <message>
        <source>总线</source>
        <translation>Bus</translation>
    </message>
    <message>
        <source>请求发完后等待应答开始的时间</source>
        <translation>How long to wait for a reply to begin after the request is sent</translation>
    </message>
    <message>
        <source>扫描</source>
        <translation>Scan</translation>
    </message>
    <message>
        <source>未扫描</source>
        <translation>Not scanned</translation>
    </message>
    <message>
        <source>扫描站地址</source>
        <translation>Scan addresses</translation>
    </message>
    <message>
        <source>至</source>
        <translation>to</translation>
    </message>
    <message>
        <source>应答时限</source>
        <translation>Reply allowance</translation>
    </message>
    <message>
        <source>如 1-32 或 1,2,5-9</source>
        <translation>e.g. 1-32 or 1,2,5-9</translation>
    </message>
    <message>
        <source>要轮询的站地址，逗号分隔，可写范围；扫描后自动填入</source>
        <translation>Stations to poll, comma separated, ranges allowed; filled in by a scan</translation>
    </message>
    <message>
        <source>连续</source>
        <translation>Poll</translation>
    </message>
    <message>
        <source>%1秒</source>
        <translation>%1 s</translation>
    </message>
    <message>
        <source>轮询周期：一个周期读取每个站一次</source>
        <translation>Poll period: one cycle reads every station once</translation>
    </message>
    <message>
        <source>开始</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>趋势图</source>
        <translation>Chart</translation>
    </message>
    <message>
        <source>表中所选站的温度趋势</source>
        <translation>Temperature trend of the station chosen in the table</translation>
    </message>
    <message>
        <source>记录…</source>
        <translation>Log…</translation>
    </message>
    <message>
        <source>清零</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>计数、读数和无应答标记清零</source>
        <translation>Clear the counts, readings and no-reply marks</translation>
    </message>
    <message>
        <source>逐台调试…</source>
        <translation>Commission…</translation>
    </message>
    <message>
        <source>新设备逐台连接，按调试计划设置站地址，最后检查总线</source>
        <translation>Connect new units one by one, set their addresses from a plan, then check the bus</translation>
    </message>
    <message>
        <source>站地址</source>
        <translation>Station</translation>
    </message>
    <message>
        <source>周期</source>
        <translation>Period</translation>
    </message>
    <message>
        <source>CH%1(℃)</source>
        <translation>CH%1(℃)</translation>
    </message>
    <message>
        <source>正常</source>
        <translation>Good</translation>
    </message>
    <message>
        <source>无应答</source>
        <translation>No reply</translation>
    </message>
    <message>
        <source>状态</source>
        <translation>State</translation>
    </message>
    <message>
        <source>最后错误</source>
        <translation>Last error</translation>
    </message>
    <message>
        <source>未运行</source>
        <translation>Idle</translation>
    </message>
    <message>
        <source>停止扫描</source>
        <translation>Stop scan</translation>
    </message>
    <message>
        <source>停止记录</source>
        <translation>Stop log</translation>
    </message>
    <message>
        <source>记录: </source>
        <translation>Log: </translation>
    </message>
    <message>
        <source>，%1行</source>
        <translation>, %1 rows</translation>
    </message>
    <message>
        <source>未记录</source>
        <translation>Not logging</translation>
    </message>
    <message>
        <source>周期 %1</source>
        <translation>Cycles %1</translation>
    </message>
    <message>
        <source>，上一周期 %1 ms</source>
        <translation>, last cycle %1 ms</translation>
    </message>
    <message>
        <source>，%1个站</source>
        <translation>, %1 stations</translation>
    </message>
    <message>
        <source>，%1个无应答</source>
        <translation>, %1 silent</translation>
    </message>
    <message>
        <source>校验错误 %1，异常应答 %2，应答与请求不符 %3</source>
        <translation>Checksum errors %1, exception replies %2, mismatched replies %3</translation>
    </message>
    <message>
        <source>站地址“%1”无效：应为1到247的站地址或范围，以逗号分隔，每个站只写一次，如 1-32 或 1,2,5-9</source>
        <translation>Stations “%1” are not valid: give addresses or ranges from 1 to 247, comma separated, each station once, e.g. 1-32 or 1,2,5-9</translation>
    </message>
    <message>
        <source>等待重新连接</source>
        <translation>Waiting for port</translation>
    </message>
    <message>
        <source>总线轮询暂停: COM%1已断开，等待同一适配器重新连接</source>
        <translation>Bus polling paused: COM%1 is gone, waiting for the same adapter to come back</translation>
    </message>
    <message>
        <source>轮询中</source>
        <translation>Polling</translation>
    </message>
    <message>
        <source>总线轮询恢复: 适配器现为COM%1，已按原设置重新打开，断开%2秒</source>
        <translation>Bus polling resumed: the adapter is now COM%1, reopened with the same settings, %2 s away</translation>
    </message>
    <message>
        <source>站地址扫描 站%1</source>
        <translation>Address scan station %1</translation>
    </message>
    <message>
        <source>扫描中: 站%1，已发送%2个探测</source>
        <translation>Scanning: station %1, %2 probes sent</translation>
    </message>
    <message>
        <source>总线轮询 站%1</source>
        <translation>Bus poll station %1</translation>
    </message>
    <message>
        <source>请先停止轮询</source>
        <translation>Stop the polling first</translation>
    </message>
    <message>
        <source>串口未打开!</source>
        <translation>The serial port is not open!</translation>
    </message>
    <message>
        <source>扫描范围的起点大于终点</source>
        <translation>The scan range starts after its end</translation>
    </message>
    <message>
        <source>站地址扫描开始: %1至%2，应答时限%3 ms</source>
        <translation>Address scan started: %1 to %2, reply allowance %3 ms</translation>
    </message>
    <message>
        <source>扫描结束: %1至%2，找到%3个站</source>
        <translation>Scan finished: %1 to %2, %3 stations found</translation>
    </message>
    <message>
        <source>扫描已停止: 已发送%1个探测，找到%2个站</source>
        <translation>Scan stopped: %1 probes sent, %2 stations found</translation>
    </message>
    <message>
        <source>；站地址%1疑似地址冲突（多台设备同时应答）</source>
        <translation>; station %1 looks like an address collision (several units answered at once)</translation>
    </message>
    <message>
        <source>；站地址%1应答错乱</source>
        <translation>; station %1 answered garbled</translation>
    </message>
    <message>
        <source>；站地址%1异常应答，未给出ID</source>
        <translation>; station %1 gave an exception reply, no ID</translation>
    </message>
    <message>
        <source>；串口已关闭</source>
        <translation>; the port was closed</translation>
    </message>
    <message>
        <source>请先停止扫描</source>
        <translation>Stop the scan first</translation>
    </message>
    <message>
        <source>总线轮询开始: %1个站(%2)，周期%3，应答时限%4 ms</source>
        <translation>Bus polling started: %1 stations (%2), period %3, reply allowance %4 ms</translation>
    </message>
    <message>
        <source>总线轮询已停止</source>
        <translation>Bus polling stopped</translation>
    </message>
    <message>
        <source>已停止</source>
        <translation>Stopped</translation>
    </message>
    <message>
        <source>: 串口已关闭</source>
        <translation>: the port was closed</translation>
    </message>
    <message>
        <source>连接已断开</source>
        <translation>Link lost</translation>
    </message>
    <message>
        <source>: 请求未能发送</source>
        <translation>: a request could not be sent</translation>
    </message>
    <message>
        <source>请求未能发送</source>
        <translation>Not sent</translation>
    </message>
    <message>
        <source>，共%1个周期</source>
        <translation>, %1 cycles in all</translation>
    </message>
    <message>
        <source>站%1无应答，改为每%2个周期轮询一次</source>
        <translation>Station %1 does not answer, now polled once every %2 cycles</translation>
    </message>
    <message>
        <source>站%1恢复应答</source>
        <translation>Station %1 answers again</translation>
    </message>
    <message>
        <source>记录到CSV文件</source>
        <translation>Log to a CSV file</translation>
    </message>
    <message>
        <source>总线记录到 </source>
        <translation>Bus logging to </translation>
    </message>
    <message>
        <source>总线记录结束: %1，%2行</source>
        <translation>Bus log ended: %1, %2 rows</translation>
    </message>
    <message>
        <source>没有可显示的站，请先扫描或输入站地址</source>
        <translation>No station to show: scan or enter the stations first</translation>
    </message>
    <message>
        <source>趋势图 站%1</source>
        <translation>Trend chart station %1</translation>
    </message>
    <message>
        <source>总线轮询 站%1 电阻</source>
        <translation>Bus poll station %1 resistances</translation>
    </message>
    <message>
        <source>；站地址%1应答迟于应答时限（在下一次探测时到达），请加大应答时限</source>
        <translation>; station %1 answers after the answer allowance (its reply came during the next probe): raise the allowance</translation>
    </message>
    <message>
        <source>；线路噪声: %1个空地址收到杂乱字节(%2)，不是设备</source>
        <translation>; noise on the line: garbled bytes at %1 empty addresses (%2), not units</translation>
    </message>
</context>
<context>
    <name>CommissionWindow</name>
    <message>
        <source>逐台调试</source>
        <translation>Commissioning</translation>
    </message>
    <message>
        <source>计划…</source>
        <translation>Plan…</translation>
    </message>
    <message>
        <source>下一步</source>
        <translation>Next</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>调试计划</source>
        <translation>Commissioning plan</translation>
    </message>
    <message>
        <source>调试进行中，请先停止</source>
        <translation>Commissioning is running: stop it first</translation>
    </message>
    <message>
        <source>此窗口只设置站地址；计划中的波特率、校验、停止位或配置文件请用 ktr5160-cli commission</source>
        <translation>This window sets station addresses only; for a plan with baud rate, parity, stop bits or a profile use ktr5160-cli commission</translation>
    </message>
    <message>
        <source>计划中没有站地址(station)</source>
        <translation>The plan has no station addresses (station)</translation>
    </message>
    <message>
        <source>调试计划%1无效:
</source>
        <translation>The commissioning plan %1 is not valid:
</translation>
    </message>
    <message>
        <source>%1: %2台，出厂站地址%3</source>
        <translation>%1: %2 units, factory address %3</translation>
    </message>
    <message>
        <source>逐台调试开始: %1，%2台</source>
        <translation>Commissioning started: %1, %2 units</translation>
    </message>
    <message>
        <source>串口未打开!</source>
        <translation>The serial port is not open!</translation>
    </message>
    <message>
        <source>已停止</source>
        <translation>Stopped</translation>
    </message>
    <message>
        <source>逐台调试已停止</source>
        <translation>Commissioning stopped</translation>
    </message>
    <message>
        <source>请只连接第%1台（共%2台，将设为站地址%3），然后按“下一步”</source>
        <translation>Connect unit %1 alone (of %2, to become station %3), then press “Next”</translation>
    </message>
    <message>
        <source>请连接全部%1台，然后按“下一步”检查总线</source>
        <translation>Connect all %1 units, then press “Next” to check the bus</translation>
    </message>
    <message>
        <source>查找站地址%1的设备…</source>
        <translation>Looking for the unit at station %1…</translation>
    </message>
    <message>
        <source>写入站地址%1…</source>
        <translation>Writing station address %1…</translation>
    </message>
    <message>
        <source>逐台调试 写入站地址%1</source>
        <translation>Commissioning write address %1</translation>
    </message>
    <message>
        <source>检查总线…</source>
        <translation>Checking the bus…</translation>
    </message>
    <message>
        <source>请求未能发送，逐台调试已停止</source>
        <translation>A request could not be sent, commissioning stopped</translation>
    </message>
    <message>
        <source>请求未能发送</source>
        <translation>Not sent</translation>
    </message>
    <message>
        <source>逐台调试 检查 站%1</source>
        <translation>Commissioning check station %1</translation>
    </message>
    <message>
        <source>第%1台: 站地址%2无应答或应答错乱（是否只连接了一台？），未写入</source>
        <translation>Unit %1: no reply or a garbled one at station %2 (is only one unit connected?), nothing written</translation>
    </message>
    <message>
        <source>写入站地址%1无应答或应答有误（设备是否已断开？）</source>
        <translation>Writing station address %1: no reply or a wrong one (is the unit disconnected?)</translation>
    </message>
    <message>
        <source>逐台调试 回读</source>
        <translation>Commissioning read-back</translation>
    </message>
    <message>
        <source>在新站地址%1回读不一致或无应答，写入未保持</source>
        <translation>The read-back at the new station %1 differs or got no reply: the write was not kept</translation>
    </message>
    <message>
        <source>第%1台: ID %2 → 站地址%3，回读一致</source>
        <translation>Unit %1: ID %2 → station %3, read back the same</translation>
    </message>
    <message>
        <source>站地址%1(ID %2)</source>
        <translation>station %1 (ID %2)</translation>
    </message>
    <message>
        <source>: 无应答</source>
        <translation>: no reply</translation>
    </message>
    <message>
        <source>: 应答错乱，疑似两台设备在同一站地址</source>
        <translation>: garbled reply, two units at one address?</translation>
    </message>
    <message>
        <source>: 有设备应答但未给出ID</source>
        <translation>: a unit answered but gave no ID</translation>
    </message>
    <message>
        <source>: 应答的是ID %1</source>
        <translation>: ID %1 answered</translation>
    </message>
    <message>
        <source>站地址%1: 不在计划中%2</source>
        <translation>Station %1: not in the plan%2</translation>
    </message>
    <message>
        <source>，ID %1</source>
        <translation>, ID %1</translation>
    </message>
    <message>
        <source>调试完成: %1台设备均在其站地址，总线检查无误</source>
        <translation>Commissioning done: all %1 units at their addresses, the bus check found nothing wrong</translation>
    </message>
    <message>
        <source>站地址%1: 失败，%2，之后的设备未写入</source>
        <translation>Station %1: failed, %2; the units after it were not written</translation>
    </message>
    <message>
        <source>调试未完成</source>
        <translation>Commissioning not finished</translation>
    </message>
    <message>
        <source>调试未完成: </source>
        <translation>Commissioning not finished: </translation>
    </message>
    <message>
        <source>；</source>
        <translation>; </translation>
    </message>
    <message>
        <source>保存…</source>
        <translation>Save…</translation>
    </message>
    <message>
        <source>保存调试结果</source>
        <translation>Save the commissioning result</translation>
    </message>
    <message>
        <source>记录: 无法保存 %1</source>
        <translation>Records: cannot save %1</translation>
    </message>
    <message>
        <source>调试结果未存入记录: %1
可用“保存…”另存为文件</source>
        <translation>The commissioning result is not in the records: %1
Use “Save…” to save it as files</translation>
    </message>
    <message>
        <source>记录: %1，调试编号 %2</source>
        <translation>Records: %1, run %2</translation>
    </message>
    <message>
        <source>无法写入 %1: %2</source>
        <translation>Cannot write %1: %2</translation>
    </message>
    <message>
        <source>调试结果已保存: %1.csv, %1.json</source>
        <translation>Commissioning result saved: %1.csv, %1.json</translation>
    </message>
    <message>
        <source>: 应答迟于应答时限</source>
        <translation>: answers only after the answer allowance</translation>
    </message>
    <message>
        <source>: 不在检查的站地址范围内，未检查</source>
        <translation>: not among the check&apos;s addresses, not checked</translation>
    </message>
    <message>
        <source>逐台调试 查找 站%1</source>
        <translation>Commissioning find station %1</translation>
    </message>
    <message>
        <source>站地址%1无应答，在其他站地址查找…</source>
        <translation>No reply at station %1; looking at the other stations…</translation>
    </message>
    <message>
        <source>第%1台: 站地址%2及其他站地址均无应答（是否已连接？），未写入</source>
        <translation>Unit %1: no reply at station %2 or at any other (is it connected?), nothing written</translation>
    </message>
    <message>
        <source>第%1台: 在站地址%2找到（不在出厂站地址%3）</source>
        <translation>Unit %1: found at station %2 (not at the factory station %3)</translation>
    </message>
    <message>
        <source>逐台调试计划: 每行一项“键,值”；# 之后为注释</source>
        <translation>Commissioning plan: one &quot;key,value&quot; a row; &apos;#&apos; starts a comment</translation>
    </message>
    <message>
        <source>factory: 新设备出厂时的站地址</source>
        <translation>factory: the station address new units come with</translation>
    </message>
    <message>
        <source>check: 最后检查总线时扫描的站地址，须包含全部 station</source>
        <translation>check: the addresses the final bus check scans; it must hold every station</translation>
    </message>
    <message>
        <source>station: 每台设备要设的站地址，按连接顺序每行一个</source>
        <translation>station: the address each unit is given, one a row, in the order they are connected</translation>
    </message>
    <message>
        <source>baud、parity、stop、profile 须用 ktr5160-cli commission，此窗口只设站地址</source>
        <translation>baud, parity, stop and profile need ktr5160-cli commission; this window sets station addresses only</translation>
    </message>
    <message>
        <source>调试计划模板已保存: %1；编辑后按“计划…”选择它</source>
        <translation>Plan template saved: %1; edit it, then choose it with &quot;Plan…&quot;</translation>
    </message>
    <message>
        <source>未选择调试计划(可按“模板…”保存一个计划模板)</source>
        <translation>No commissioning plan chosen (&quot;Template…&quot; saves a plan template)</translation>
    </message>
    <message>
        <source>模板…</source>
        <translation>Template…</translation>
    </message>
    <message>
        <source>保存一个调试计划模板，编辑后用“计划…”选择</source>
        <translation>Saves a commissioning plan template; edit it, then choose it with &quot;Plan…&quot;</translation>
    </message>
    <message>
        <source>保存调试计划模板</source>
        <translation>Save a commissioning plan template</translation>
    </message>
    <message>
        <source>无法读取调试计划 %1: %2</source>
        <translation>Cannot read the commissioning plan %1: %2</translation>
    </message>
    <message>
        <source>第%1台: ID %2已在计划中（站地址%3，同一台设备再次连接），未写入，请连接下一台</source>
        <translation>Unit %1: ID %2 is already in the plan (station %3: the same unit connected again), nothing written; connect the next one</translation>
    </message>
</context>
<context>
    <name>FaultWords</name>
    <message>
        <source>未选择</source>
        <translation>not chosen</translation>
    </message>
    <message>
        <source>读数为错误</source>
        <translation>reads Error</translation>
    </message>
    <message>
        <source>通道开路(无热敏电阻)</source>
        <translation>open channel (no thermistor)</translation>
    </message>
    <message>
        <source>无有效读数</source>
        <translation>no valid reading</translation>
    </message>
    <message>
        <source>测量点数不足</source>
        <translation>too few points</translation>
    </message>
    <message>
        <source>无解(B值不可能存在)</source>
        <translation>no solution (no B value fits)</translation>
    </message>
    <message>
        <source>B值超出寄存器范围</source>
        <translation>B value beyond the register</translation>
    </message>
    <message>
        <source>偏移值超出-10.00~+10.00</source>
        <translation>offset beyond -10.00~+10.00</translation>
    </message>
    <message>
        <source>写入未确认</source>
        <translation>write not confirmed</translation>
    </message>
    <message>
        <source>在调整限内，未调整</source>
        <translation>within the adjustment limit, not adjusted</translation>
    </message>
</context>
<context>
    <name>FieldMessages</name>
    <message>
        <source>地址</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>站地址设置</source>
        <translation>Station address</translation>
    </message>
    <message>
        <source>偏移值设置</source>
        <translation>Offsets</translation>
    </message>
    <message>
        <source>传感器B值设置</source>
        <translation>Sensor B values</translation>
    </message>
    <message>
        <source>波特率</source>
        <translation>Baud rate</translation>
    </message>
    <message>
        <source>校验</source>
        <translation>Parity</translation>
    </message>
    <message>
        <source>停止位</source>
        <translation>Stop bits</translation>
    </message>
    <message>
        <source>%1不是有效数字!</source>
        <translation>%1 is not a valid number!</translation>
    </message>
    <message>
        <source>%1超出范围(%2)!</source>
        <translation>%1 is out of range (%2)!</translation>
    </message>
    <message>
        <source>%1超出范围!</source>
        <translation>%1 is out of range!</translation>
    </message>
</context>
<context>
    <name>FieldView</name>
    <message>
        <source>错误</source>
        <translation>Error</translation>
    </message>
</context>
<context>
    <name>Language</name>
    <message>
        <source>下次启动时使用所选语言。</source>
        <translation>The chosen language is used from the next start.</translation>
    </message>
</context>
<context>
    <name>LivePanel</name>
    <message>
        <source>连续测量</source>
        <translation>Live measurement</translation>
    </message>
    <message>
        <source>%1秒</source>
        <translation>%1 s</translation>
    </message>
    <message>
        <source>测量周期</source>
        <translation>Measuring period</translation>
    </message>
    <message>
        <source>温度</source>
        <translation>temperatures</translation>
    </message>
    <message>
        <source>温度+阻值</source>
        <translation>Temp.+Ω</translation>
    </message>
    <message>
        <source>每个周期读取的内容，分辨率由“0.01度”和“高阻值”决定</source>
        <translation>What each cycle reads; the resolution follows “0.01°” and “High Ω”</translation>
    </message>
    <message>
        <source>时间戳</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>监视框每行前加 hh:mm:ss.zzz</source>
        <translation>Each monitor line starts with hh:mm:ss.zzz</translation>
    </message>
    <message>
        <source>开始</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>趋势图</source>
        <translation>Chart</translation>
    </message>
    <message>
        <source>记录…</source>
        <translation>Log…</translation>
    </message>
    <message>
        <source>未运行</source>
        <translation>Idle</translation>
    </message>
    <message>
        <source>停止记录</source>
        <translation>Stop log</translation>
    </message>
    <message>
        <source>记录: </source>
        <translation>Log: </translation>
    </message>
    <message>
        <source>未记录</source>
        <translation>Not logging</translation>
    </message>
    <message>
        <source>周期 %1</source>
        <translation>Cycles %1</translation>
    </message>
    <message>
        <source>周期 %1 丢失 %2</source>
        <translation>Cycles %1 lost %2</translation>
    </message>
    <message>
        <source>完成 %1 个周期，断开期间丢失 %2 个</source>
        <translation>%1 cycles done, %2 lost while disconnected</translation>
    </message>
    <message>
        <source>正常 %1</source>
        <translation>Good %1</translation>
    </message>
    <message>
        <source>无应答 %1</source>
        <translation>No reply %1</translation>
    </message>
    <message>
        <source>错误 %1</source>
        <translation>Errors %1</translation>
    </message>
    <message>
        <source>校验错误 %1，异常应答 %2，应答与请求不符 %3</source>
        <translation>Checksum errors %1, exception replies %2, mismatched replies %3</translation>
    </message>
    <message>
        <source>串口未打开!</source>
        <translation>The serial port is not open!</translation>
    </message>
    <message>
        <source>测量中</source>
        <translation>Running</translation>
    </message>
    <message>
        <source>连续测量开始: 周期%1秒，读取%2</source>
        <translation>Live measurement started: every %1 s, reading %2</translation>
    </message>
    <message>
        <source>温度和阻值</source>
        <translation>temperatures and resistances</translation>
    </message>
    <message>
        <source>连续测量已停止</source>
        <translation>Live measurement stopped</translation>
    </message>
    <message>
        <source>已停止</source>
        <translation>Stopped</translation>
    </message>
    <message>
        <source>: 串口已关闭</source>
        <translation>: the port was closed</translation>
    </message>
    <message>
        <source>连接已断开</source>
        <translation>Link lost</translation>
    </message>
    <message>
        <source>: 请求未能发送</source>
        <translation>: a request could not be sent</translation>
    </message>
    <message>
        <source>请求未能发送</source>
        <translation>Not sent</translation>
    </message>
    <message>
        <source>，共%1个周期</source>
        <translation>, %1 cycles in all</translation>
    </message>
    <message>
        <source>等待重新连接</source>
        <translation>Waiting for port</translation>
    </message>
    <message>
        <source>连续测量暂停: COM%1已断开，等待同一适配器重新连接</source>
        <translation>Live measurement paused: COM%1 is gone, waiting for the same adapter to come back</translation>
    </message>
    <message>
        <source>连续测量恢复: 适配器现为COM%1，已按原设置重新打开，断开%2秒，丢失%3个周期</source>
        <translation>Live measurement resumed: the adapter is now COM%1, reopened with the same settings, %2 s away, %3 cycles lost</translation>
    </message>
    <message>
        <source>记录到CSV文件</source>
        <translation>Log to a CSV file</translation>
    </message>
    <message>
        <source>记录到 </source>
        <translation>Logging to </translation>
    </message>
    <message>
        <source>记录结束: %1，%2行</source>
        <translation>Log ended: %1, %2 rows</translation>
    </message>
    <message>
        <source>温度</source>
        <comment>what each cycle reads</comment>
        <translation>Temp.</translation>
    </message>
</context>
<context>
    <name>MeasurementLog</name>
    <message>
        <source>磁盘已满</source>
        <translation>the disk is full</translation>
    </message>
    <message>
        <source>无法打开记录文件 %1: %2</source>
        <translation>Cannot open the log file %1: %2</translation>
    </message>
    <message>
        <source>不是普通文件</source>
        <translation>not a regular file</translation>
    </message>
    <message>
        <source>记录文件写入失败 %1: %2；记录已停止，测量继续</source>
        <translation>Writing the log file %1 failed: %2; logging stopped, the measurement goes on</translation>
    </message>
</context>
<context>
    <name>MeasurementOutcome</name>
    <message>
        <source>正常</source>
        <translation>Good</translation>
    </message>
    <message>
        <source>无应答</source>
        <translation>No reply</translation>
    </message>
    <message>
        <source>校验错误</source>
        <translation>Checksum error</translation>
    </message>
    <message>
        <source>异常应答</source>
        <translation>Exception</translation>
    </message>
    <message>
        <source>应答与请求不符</source>
        <translation>Mismatch</translation>
    </message>
</context>
<context>
    <name>ModbusExceptions</name>
    <message>
        <source>非法功能</source>
        <translation>illegal function</translation>
    </message>
    <message>
        <source>非法数据地址</source>
        <translation>illegal data address</translation>
    </message>
    <message>
        <source>非法数据值</source>
        <translation>illegal data value</translation>
    </message>
    <message>
        <source>从站设备故障</source>
        <translation>server device failure</translation>
    </message>
    <message>
        <source>确认</source>
        <translation>acknowledge</translation>
    </message>
    <message>
        <source>从站设备忙</source>
        <translation>server device busy</translation>
    </message>
    <message>
        <source>存储奇偶性差错</source>
        <translation>memory parity error</translation>
    </message>
    <message>
        <source>不可用网关路径</source>
        <translation>gateway path unavailable</translation>
    </message>
    <message>
        <source>网关目标设备响应失败</source>
        <translation>gateway target device failed to respond</translation>
    </message>
    <message>
        <source>未知异常</source>
        <translation>unknown exception</translation>
    </message>
</context>
<context>
    <name>MonitorMenu</name>
    <message>
        <source>保存监视内容</source>
        <translation>Save the monitor</translation>
    </message>
    <message>
        <source>文本文件 (*.txt)</source>
        <translation>Text files (*.txt)</translation>
    </message>
    <message>
        <source>警告</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>保存到文件…</source>
        <translation>Save to file…</translation>
    </message>
    <message>
        <source>无法保存 %1: %2</source>
        <translation>Cannot save %1: %2</translation>
    </message>
</context>
<context>
    <name>OutcomeLines</name>
    <message>
        <source>，写入未确认</source>
        <translation>, write not confirmed</translation>
    </message>
    <message>
        <source>，写入失败</source>
        <translation>, write failed</translation>
    </message>
    <message>
        <source>站地址%1，请求的是%2</source>
        <translation>station address %1, %2 was asked</translation>
    </message>
    <message>
        <source>功能码%1，请求的是%2</source>
        <translation>function %1, %2 was asked</translation>
    </message>
    <message>
        <source>字节数%1，请求%2个寄存器</source>
        <translation>byte count %1 for %2 registers asked</translation>
    </message>
    <message>
        <source>写入应答未回显请求</source>
        <translation>the write reply does not echo the request</translation>
    </message>
    <message>
        <source>无对应请求的数据，未解码: </source>
        <translation>Data without a request, not decoded: </translation>
    </message>
    <message>
        <source> …(共%1字节)</source>
        <translation> …(%1 bytes in all)</translation>
    </message>
    <message>
        <source>无应答</source>
        <translation>No reply</translation>
    </message>
    <message>
        <source>%1，%2 ms内没有收到应答</source>
        <translation>%1, nothing received within %2 ms</translation>
    </message>
    <message>
        <source>校验错误</source>
        <translation>Checksum error</translation>
    </message>
    <message>
        <source>异常应答</source>
        <translation>Exception reply</translation>
    </message>
    <message>
        <source>功能码%1，异常码%2 %3</source>
        <translation>function %1, exception code %2 %3</translation>
    </message>
    <message>
        <source>应答与请求不符</source>
        <translation>Reply does not match the request</translation>
    </message>
    <message>
        <source>已取消</source>
        <translation>Cancelled</translation>
    </message>
    <message>
        <source>连接已断开</source>
        <translation>Connection lost</translation>
    </message>
    <message>
        <source>写入未保持</source>
        <translation>Write not kept</translation>
    </message>
    <message>
        <source>正常</source>
        <translation>Good</translation>
    </message>
    <message>
        <source>（多台设备同时应答：请指定站地址，或用总线扫描查找）</source>
        <translation> (several units answered at once: give the station address, or find them with the bus scan)</translation>
    </message>
</context>
<context>
    <name>PortMap</name>
    <message>
        <source>虚拟串口 </source>
        <translation>Virtual serial port </translation>
    </message>
</context>
<context>
    <name>PortWatch</name>
    <message>
        <source>虚拟串口 </source>
        <translation>Virtual serial port </translation>
    </message>
    <message>
        <source>序列号: </source>
        <translation>Serial number: </translation>
    </message>
</context>
<context>
    <name>TrendChartWindow</name>
    <message>
        <source>趋势图</source>
        <translation>Trend chart</translation>
    </message>
    <message>
        <source>温度(℃)</source>
        <translation>Temperature (℃)</translation>
    </message>
    <message>
        <source>阻值(Ω)</source>
        <translation>Resistance (Ω)</translation>
    </message>
    <message>
        <source>5分钟</source>
        <translation>5 minutes</translation>
    </message>
    <message>
        <source>1小时</source>
        <translation>1 hour</translation>
    </message>
    <message>
        <source>全部</source>
        <translation>All</translation>
    </message>
    <message>
        <source>跟随最新</source>
        <translation>Follow latest</translation>
    </message>
    <message>
        <source>复位</source>
        <translation>Reset</translation>
    </message>
    <message>
        <source>回到所选范围并跟随最新数据；在图上拖出方框可放大，右键缩小</source>
        <translation>Back to the chosen span, following the latest data; drag a box on the chart to zoom in, right click to zoom out</translation>
    </message>
    <message>
        <source>保存PNG…</source>
        <translation>Save PNG…</translation>
    </message>
    <message>
        <source>显示</source>
        <translation>Show</translation>
    </message>
    <message>
        <source>范围</source>
        <translation>Span</translation>
    </message>
    <message>
        <source>Ω</source>
        <translation>Ω</translation>
    </message>
    <message>
        <source>℃</source>
        <translation>℃</translation>
    </message>
    <message>
        <source>保存趋势图</source>
        <translation>Save the trend chart</translation>
    </message>
    <message>
        <source>无法保存 %1</source>
        <translation>Cannot save %1</translation>
    </message>
</context>
<context>
    <name>WriteCommands</name>
    <message>
        <source>请先选择<byte value="xd"/>
</source>
        <translation>Please choose a value first<byte value="xd"/>
</translation>
    </message>
</context>
<context>
    <name>WriteConfirm</name>
    <message>
        <source> 回读</source>
        <translation> read-back</translation>
    </message>
    <message>
        <source>写入成功: %1</source>
        <translation>Write done: %1</translation>
    </message>
    <message>
        <source>写入未保持: %1，设备中为%2</source>
        <translation>Write not kept: %1, the device holds %2</translation>
    </message>
    <message>
        <source>写入未确认: %1，%2</source>
        <translation>Write not confirmed: %1, %2</translation>
    </message>
    <message>
        <source>回读未能发送</source>
        <translation>read-back could not be sent</translation>
    </message>
    <message>
        <source>；设备可能已改用新的串口设置，请以新设置重新打开串口后读取</source>
        <translation>; the device may already use the new line settings: reopen the port with them and read again</translation>
    </message>
    <message>
        <source>、</source>
        <translation>, </translation>
    </message>
    <message>
        <source>回读%1</source>
        <translation>read-back: %1</translation>
    </message>
    <message>
        <source>回读时%1</source>
        <translation>during the read-back: %1</translation>
    </message>
</context>
<context>
    <name>calwin::CalibrationRun</name>
    <message>
        <source>标定进行中，请先完成或停止当前步骤</source>
        <translation>Calibration running: finish or stop the current step first</translation>
    </message>
    <message>
        <source>串口未打开!</source>
        <translation>The serial port is not open!</translation>
    </message>
    <message>
        <source>读取设备信息和原有偏移值、B值…</source>
        <translation>Reading the unit and its offsets and B values as found…</translation>
    </message>
    <message>
        <source>读取设备信息失败(%1): %2</source>
        <translation>Reading the unit failed (%1): %2</translation>
    </message>
    <message>
        <source>标定 读取原有偏移值</source>
        <translation>Calibration read offsets</translation>
    </message>
    <message>
        <source>读取原有偏移值失败: %1</source>
        <translation>Reading the offsets failed: %1</translation>
    </message>
    <message>
        <source>标定 读取原有B值</source>
        <translation>Calibration read B values</translation>
    </message>
    <message>
        <source>读取原有B值失败: %1</source>
        <translation>Reading the B values failed: %1</translation>
    </message>
    <message>
        <source>已读取设备ID %1 的原有设置</source>
        <translation>Read the settings of unit ID %1 as found</translation>
    </message>
    <message>
        <source>请输入参考温度</source>
        <translation>Enter the reference temperature</translation>
    </message>
    <message>
        <source>参考温度不是有效数字: %1</source>
        <translation>The reference temperature is not a valid number: %1</translation>
    </message>
    <message>
        <source>请先开始标定</source>
        <translation>Start the calibration first</translation>
    </message>
    <message>
        <source>上一步尚未完成</source>
        <translation>The previous step has not finished</translation>
    </message>
    <message>
        <source>%1: 参考温度 %2 ℃，等待读数稳定…</source>
        <translation>%1: reference %2 ℃, waiting for stable readings…</translation>
    </message>
    <message>
        <source>调整前</source>
        <translation>As found</translation>
    </message>
    <message>
        <source>调整后</source>
        <translation>As left</translation>
    </message>
    <message>
        <source>本点已停止，未取点</source>
        <translation>Point stopped, not taken</translation>
    </message>
    <message>
        <source>标定人员确认取点: 平均接下来的%1个读数</source>
        <translation>Taken on the technician&apos;s word: averaging the next %1 readings</translation>
    </message>
    <message>
        <source>标定 读取温度</source>
        <translation>Calibration read temperatures</translation>
    </message>
    <message>
        <source>标定 读取阻值</source>
        <translation>Calibration read resistances</translation>
    </message>
    <message>
        <source>已取调整后的点 %1 ℃，标定完成</source>
        <translation>Adjusted point %1 ℃ taken, calibration done</translation>
    </message>
    <message>
        <source>已取调整前的点 %1 ℃(共%2个)；可在另一参考温度下再取点，或按“计算”</source>
        <translation>As-found point %1 ℃ taken (%2 in all); take another at a different reference, or press “Compute”</translation>
    </message>
    <message>
        <source>设备停止应答(%1)，本点已放弃，未取点；请检查连接后重新开始本点</source>
        <translation>The unit stopped answering (%1): point abandoned, not taken; check the connection and start the point again</translation>
    </message>
    <message>
        <source>已判定(仅检查，不写入)</source>
        <translation>Decided (check only, nothing written)</translation>
    </message>
    <message>
        <source>已计算；确认后按“写入”</source>
        <translation>Computed; press “Write” when satisfied</translation>
    </message>
    <message>
        <source>写入成功(已回读确认)；请在参考温度 %1 ℃ 下测量调整后的点</source>
        <translation>Written (confirmed by read-back); measure the adjusted point at %1 ℃</translation>
    </message>
    <message>
        <source>%1个通道写入未确认，见表中说明；可恢复原值</source>
        <translation>%1 channels not confirmed, see the table&apos;s notes; you may restore</translation>
    </message>
    <message>
        <source>正在写入，请稍候</source>
        <translation>Writing, please wait</translation>
    </message>
    <message>
        <source>恢复原有偏移值和B值…</source>
        <translation>Restoring the original offsets and B values…</translation>
    </message>
    <message>
        <source>已恢复原有偏移值和B值(已回读确认)</source>
        <translation>Original offsets and B values restored (confirmed by read-back)</translation>
    </message>
    <message>
        <source>恢复原值未确认，请检查连接后再按“恢复原值”</source>
        <translation>Restore not confirmed: check the connection and press “Restore” again</translation>
    </message>
    <message>
        <source>标定 回读偏移值</source>
        <translation>Calibration read back offsets</translation>
    </message>
    <message>
        <source>标定 回读B值</source>
        <translation>Calibration read back B values</translation>
    </message>
    <message>
        <source>请求未能发送</source>
        <translation>the request could not be sent</translation>
    </message>
    <message>
        <source>标定 读取ID</source>
        <translation>Calibration read ID</translation>
    </message>
    <message>
        <source>标定 读取站地址</source>
        <translation>Calibration read address</translation>
    </message>
    <message>
        <source>标定 读取波特率</source>
        <translation>Calibration read baud rate</translation>
    </message>
    <message>
        <source>标定 读取校验</source>
        <translation>Calibration read parity</translation>
    </message>
    <message>
        <source>标定 读取停止位</source>
        <translation>Calibration read stop bits</translation>
    </message>
    <message>
        <source>请至少选择一个通道</source>
        <translation>Choose at least one channel</translation>
    </message>
    <message>
        <source>平均读数至少为1</source>
        <translation>Readings to average must be at least 1</translation>
    </message>
    <message>
        <source>稳定窗口须为正的秒数</source>
        <translation>The stability window must be a positive number of seconds</translation>
    </message>
    <message>
        <source>允许误差须为正数</source>
        <translation>The tolerance must be positive</translation>
    </message>
    <message>
        <source>不确定度不能为负</source>
        <translation>The uncertainty cannot be negative</translation>
    </message>
    <message>
        <source>参考温度不是有效数字</source>
        <translation>The reference temperature is not a valid number</translation>
    </message>
    <message>
        <source>正在测量本点，请先取点或停止</source>
        <translation>This point is being measured: take it or stop first</translation>
    </message>
    <message>
        <source>尚未开始测量</source>
        <translation>No measurement started yet</translation>
    </message>
    <message>
        <source>本点已在平均读数</source>
        <translation>This point is already averaging</translation>
    </message>
    <message>
        <source>仅检查: 不写入任何值</source>
        <translation>Check only: nothing is written</translation>
    </message>
    <message>
        <source>尚未取点，无法计算</source>
        <translation>No point taken yet, nothing to compute</translation>
    </message>
    <message>
        <source>请先计算</source>
        <translation>Compute first</translation>
    </message>
    <message>
        <source>没有可写入的通道(各通道均无解)</source>
        <translation>No channel to write (no channel has a solution)</translation>
    </message>
    <message>
        <source>已写入；请测量调整后的点</source>
        <translation>Written; measure the adjusted point</translation>
    </message>
    <message>
        <source>请先测量调整后的点</source>
        <translation>Measure the adjusted point first</translation>
    </message>
    <message>
        <source>恢复原值后回读与原值不同</source>
        <translation>After the restore the read-back differs from the original values</translation>
    </message>
    <message>
        <source>本次标定已结束</source>
        <translation>This calibration has ended</translation>
    </message>
    <message>
        <source>本次标定已中断，请先继续</source>
        <translation>This calibration was interrupted: resume it first</translation>
    </message>
    <message>
        <source>本次标定未中断</source>
        <translation>This calibration is not interrupted</translation>
    </message>
    <message>
        <source>请填写参考仪器</source>
        <translation>Name the reference instrument</translation>
    </message>
    <message>
        <source>参考仪器名称最多%1个字符，且不能换行</source>
        <translation>The reference instrument&apos;s name takes at most %1 characters on one line</translation>
    </message>
    <message>
        <source>请填写标定人员</source>
        <translation>Name the technician</translation>
    </message>
    <message>
        <source>标定人员姓名最多%1个字符，且不能换行</source>
        <translation>The technician&apos;s name takes at most %1 characters on one line</translation>
    </message>
    <message>
        <source>会话ID须为1到%1个字符，且不能换行</source>
        <translation>The session ID takes 1 to %1 characters on one line</translation>
    </message>
    <message>
        <source>设备ID最多%1个字符，且不能换行</source>
        <translation>The hardware ID takes at most %1 characters on one line</translation>
    </message>
    <message>
        <source>备注超过%1个字符</source>
        <translation>A note is longer than %1 characters</translation>
    </message>
    <message>
        <source>不确定度须小于允许误差，否则任何通道都不能判为合格</source>
        <translation>The uncertainty must be less than the tolerance, or no channel could ever pass</translation>
    </message>
    <message>
        <source>原有偏移值或B值超出寄存器范围</source>
        <translation>An as-found offset or B value is beyond what the registers hold</translation>
    </message>
    <message>
        <source>测量点的参考温度无效</source>
        <translation>A point&apos;s reference temperature is not valid</translation>
    </message>
    <message>
        <source>调整前的各点须至少相距%1 ℃；可重测该点</source>
        <translation>As-found points must be at least %1 ℃ apart; the point can be measured again</translation>
    </message>
    <message>
        <source>没有该调整前测量点</source>
        <translation>No such as-found point</translation>
    </message>
    <message>
        <source>重测或删除测量点须填写原因</source>
        <translation>Give the reason for measuring a point again or deleting it</translation>
    </message>
    <message>
        <source>原因最多%1个字符，且不能换行</source>
        <translation>The reason takes at most %1 characters on one line</translation>
    </message>
    <message>
        <source>尚未写入，也未测量调整后的点：请取足测量点、计算并写入，或恢复原值</source>
        <translation>Nothing was written nor measured as left: take the points the procedure needs, compute and write, or restore</translation>
    </message>
    <message>
        <source>计算值写入了未选择的通道</source>
        <translation>The computed values write a channel that is not chosen</translation>
    </message>
    <message>
        <source>计算值超出寄存器范围</source>
        <translation>The computed values are beyond what the registers take</translation>
    </message>
    <message>
        <source>计算值与测量点不符，请重新计算</source>
        <translation>The computed values do not follow from the points; compute again</translation>
    </message>
    <message>
        <source>参考温度超出设备的测量范围(%1 ~ %2 ℃)</source>
        <translation>The reference lies outside the unit&apos;s measuring range (%1 to %2 °C)</translation>
    </message>
    <message>
        <source>检查设备当前的偏移值和B值，写入有变化的寄存器…</source>
        <translation>Checking the unit&apos;s offsets and B values, writing the registers that change…</translation>
    </message>
    <message>
        <source>参考温度 %1 ℃ 与所选通道的平均读数 %2 ℃ 相差 %3 ℃(超过 %4 ℃)，可能输入有误。仍保留此点？</source>
        <translation>The reference %1 °C is %3 °C from the chosen channels&apos; mean reading %2 °C (more than %4 °C): it may have been typed wrong. Keep this point all the same?</translation>
    </message>
    <message>
        <source>%1 已不再保持写入的偏移值或B值，未测量调整后的点；请按“恢复原值”</source>
        <translation>%1 no longer hold the offsets or B values written: the as-left point was not measured; press “Restore”</translation>
    </message>
    <message>
        <source>%1 的偏移值或B值已不是开始时读取的原值，未写入；请按“恢复原值”或重新开始</source>
        <translation>The offsets or B values of %1 are no longer those read at the start: nothing was written; press “Restore” or start again</translation>
    </message>
    <message>
        <source>恢复原值未完成(%1)，未写入任何值</source>
        <translation>Restore not done (%1): nothing was written</translation>
    </message>
    <message>
        <source>写入未完成(%1)，未写入任何值</source>
        <translation>Write not done (%1): nothing was written</translation>
    </message>
    <message>
        <source>恢复原值中断(%1)：已写入 %2；请检查连接后再按“恢复原值”</source>
        <translation>Restore stopped (%1): written %2; check the connection and press “Restore” again</translation>
    </message>
    <message>
        <source>写入中断(%1)：已写入 %2；可按“恢复原值”写回原值</source>
        <translation>Write stopped (%1): written %2; “Restore” writes the as-found values back</translation>
    </message>
    <message>
        <source>连接已断开，本点已放弃，未取点；本次标定已中断并记录，连接恢复后按“测量”继续</source>
        <translation>Connection lost: point abandoned, not taken; the session is recorded as interrupted, press “Measure” to go on once the connection is back</translation>
    </message>
    <message>
        <source>窗口已关闭: 本次标定已中断并记录，下一步继续</source>
        <translation>Window closed: the session is recorded as interrupted; its next step goes on</translation>
    </message>
    <message>
        <source>本次标定已中断并记录</source>
        <translation>The session is recorded as interrupted</translation>
    </message>
    <message>
        <source>连接的设备(ID %1)不是本会话的设备(ID %2)，未测量也未写入；请连接会话的设备</source>
        <translation>The unit on the line (ID %1) is not this session&apos;s unit (ID %2): nothing measured or written; connect the session&apos;s unit</translation>
    </message>
    <message>
        <source>已重测第%1点: %2 ℃(原为 %3 ℃)，原因已记录；请再按“计算”</source>
        <translation>Point %1 measured again: %2 ℃ (was %3 ℃), the reason recorded; press &quot;Compute&quot; again</translation>
    </message>
    <message>
        <source>已删除第%1点(%2 ℃)，原因已记录；剩余%3个点</source>
        <translation>Point %1 (%2 ℃) deleted, the reason recorded; %3 point(s) left</translation>
    </message>
    <message>
        <source>参考仪器的包含因子k须为%1到%2之间的数</source>
        <translation>The reference&apos;s coverage factor k must be a number from %1 to %2</translation>
    </message>
    <message>
        <source>参考仪器的漂移须为0或正的℃数</source>
        <translation>The reference&apos;s drift must be 0 or a positive number of °C</translation>
    </message>
    <message>
        <source>介质均匀性须为0或正的℃数</source>
        <translation>The medium&apos;s uniformity must be 0 or a positive number of °C</translation>
    </message>
    <message>
        <source>委托方名称最多%1个字符，且只占一行</source>
        <translation>The customer&apos;s name must be at most %1 characters on one line</translation>
    </message>
    <message>
        <source>环境温度须在%1到%2 ℃之间</source>
        <translation>The ambient temperature must be from %1 to %2 °C</translation>
    </message>
    <message>
        <source>相对湿度须在0到100 %之间</source>
        <translation>The relative humidity must be from 0 to 100 %</translation>
    </message>
    <message>
        <source>调整限须为0到允许误差之间的数字，或留空</source>
        <translation>The adjustment limit must be a number from 0 to the tolerance, or empty</translation>
    </message>
    <message>
        <source>调整后的点须在尚未复测的调整前点的参考温度±%1 ℃以内</source>
        <translation>An as-left point must lie within ±%1 ℃ of an as-found point not yet measured as left</translation>
    </message>
    <message>
        <source>尚有调整前的点未测量调整后的点</source>
        <translation>Some as-found points have not been measured as left yet</translation>
    </message>
    <message>
        <source>、</source>
        <translation>, </translation>
    </message>
    <message>
        <source>已取调整后的点 %1 ℃；请再在 %2 ℃ 下测量调整后的点</source>
        <translation>As-left point at %1 ℃ taken; now measure as left at %2 ℃</translation>
    </message>
    <message>
        <source>已判定：各通道的调整前误差均在调整限内或无解，未写入，按调整前判定</source>
        <translation>Decided: every channel is within the adjustment limit as found or has no solution; nothing written, decided as found</translation>
    </message>
    <message>
        <source>本次标定已签发，记录不再更改，也不再写入设备</source>
        <translation>This calibration is signed off: its record no longer changes, and nothing more is written to the unit</translation>
    </message>
    <message>
        <source>校准间隔须为1到%1之间的整天数</source>
        <translation>The calibration interval must be a whole number of days from 1 to %1</translation>
    </message>
</context>
<context>
    <name>calwin::CalibrationWindow</name>
    <message>
        <source>标定</source>
        <translation>Calibration</translation>
    </message>
    <message>
        <source>设置</source>
        <translation>Setup</translation>
    </message>
    <message>
        <source>通道:</source>
        <translation>Channels:</translation>
    </message>
    <message>
        <source>允许误差 ±℃</source>
        <translation>Tolerance ±℃</translation>
    </message>
    <message>
        <source>参考温度计的名称或编号</source>
        <translation>Name or number of the reference thermometer</translation>
    </message>
    <message>
        <source>参考温度计的扩展不确定度 ℃</source>
        <translation>Expanded uncertainty of the reference thermometer, ℃</translation>
    </message>
    <message>
        <source>标定人员</source>
        <translation>Technician</translation>
    </message>
    <message>
        <source>每点平均的读数个数</source>
        <translation>Readings averaged per point</translation>
    </message>
    <message>
        <source>判断稳定所用的时间窗口，秒</source>
        <translation>Time window for judging stability, seconds</translation>
    </message>
    <message>
        <source>方法:</source>
        <translation>Method:</translation>
    </message>
    <message>
        <source>允许误差(±℃):</source>
        <translation>Tolerance (±℃):</translation>
    </message>
    <message>
        <source>参考仪器:</source>
        <translation>Reference:</translation>
    </message>
    <message>
        <source>不确定度(℃):</source>
        <translation>Uncertainty (℃):</translation>
    </message>
    <message>
        <source>标定人员:</source>
        <translation>Technician:</translation>
    </message>
    <message>
        <source>平均读数:</source>
        <translation>Average of:</translation>
    </message>
    <message>
        <source>稳定窗口(秒):</source>
        <translation>Window (s):</translation>
    </message>
    <message>
        <source>开始</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>读取设备ID和原有偏移值、B值，开始标定</source>
        <translation>Read the unit ID and its offsets and B values, and start</translation>
    </message>
    <message>
        <source>设备: 未读取</source>
        <translation>Unit: not read</translation>
    </message>
    <message>
        <source>测量点</source>
        <translation>Point</translation>
    </message>
    <message>
        <source>参考温度(℃):</source>
        <translation>Reference (℃):</translation>
    </message>
    <message>
        <source>参考温度计此时的读数</source>
        <translation>What the reference thermometer reads now</translation>
    </message>
    <message>
        <source>测量</source>
        <translation>Measure</translation>
    </message>
    <message>
        <source>开始读取各通道，等待读数稳定</source>
        <translation>Start reading the channels and wait for them to settle</translation>
    </message>
    <message>
        <source>强制取点</source>
        <translation>Take now</translation>
    </message>
    <message>
        <source>不等各通道稳定，平均接下来的读数作为本点；记录在案</source>
        <translation>Average the next readings as this point without waiting for stability; recorded</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>各通道稳定后自动平均读数取点</source>
        <translation>Once every channel is stable its readings are averaged and the point taken</translation>
    </message>
    <message>
        <source>读数(℃)</source>
        <translation>Reading (℃)</translation>
    </message>
    <message>
        <source>阻值(Ω)</source>
        <translation>Resistance (Ω)</translation>
    </message>
    <message>
        <source>漂移(℃/分)</source>
        <translation>Drift (℃/min)</translation>
    </message>
    <message>
        <source>离散(℃)</source>
        <translation>Scatter (℃)</translation>
    </message>
    <message>
        <source>稳定</source>
        <translation>Stable</translation>
    </message>
    <message>
        <source>趋势</source>
        <translation>Trend</translation>
    </message>
    <message>
        <source>计算与判定</source>
        <translation>Compute and decide</translation>
    </message>
    <message>
        <source>计算</source>
        <translation>Compute</translation>
    </message>
    <message>
        <source>由调整前的点计算新的偏移值和B值，并判定调整前的误差</source>
        <translation>Compute new offsets and B values from the as-found points and decide on the as-found error</translation>
    </message>
    <message>
        <source>写入</source>
        <translation>Write</translation>
    </message>
    <message>
        <source>写入计算值并回读确认，然后测量调整后的点</source>
        <translation>Write the computed values, read them back, then measure the adjusted point</translation>
    </message>
    <message>
        <source>恢复原值</source>
        <translation>Restore</translation>
    </message>
    <message>
        <source>写回开始时读取的偏移值和B值，并回读确认</source>
        <translation>Write back the offsets and B values read at the start, confirmed by read-back</translation>
    </message>
    <message>
        <source>原偏移值</source>
        <translation>Old offset</translation>
    </message>
    <message>
        <source>原B值</source>
        <translation>Old B</translation>
    </message>
    <message>
        <source>新偏移值</source>
        <translation>New offset</translation>
    </message>
    <message>
        <source>新B值</source>
        <translation>New B</translation>
    </message>
    <message>
        <source>调整前误差(℃)</source>
        <translation>As-found error (℃)</translation>
    </message>
    <message>
        <source>预计调整后(℃)</source>
        <translation>Expected after (℃)</translation>
    </message>
    <message>
        <source>调整前判定</source>
        <translation>As found</translation>
    </message>
    <message>
        <source>调整后误差(℃)</source>
        <translation>As-left error (℃)</translation>
    </message>
    <message>
        <source>调整后判定</source>
        <translation>As left</translation>
    </message>
    <message>
        <source>说明</source>
        <translation>Note</translation>
    </message>
    <message>
        <source>保存…</source>
        <translation>Save…</translation>
    </message>
    <message>
        <source>把本次标定保存为会话文件(命令行 cal 也可读取)</source>
        <translation>Save this calibration as a session file (the command line cal reads it too)</translation>
    </message>
    <message>
        <source>打开…</source>
        <translation>Open…</translation>
    </message>
    <message>
        <source>打开会话文件，继续其中的标定</source>
        <translation>Open a session file and go on with its calibration</translation>
    </message>
    <message>
        <source>证书…</source>
        <translation>Certificate…</translation>
    </message>
    <message>
        <source>生成标定证书(PDF)和原始读数(CSV)</source>
        <translation>Make the calibration certificate (PDF) and the raw readings (CSV)</translation>
    </message>
    <message>
        <source>历史…</source>
        <translation>History…</translation>
    </message>
    <message>
        <source>本设备的历次标定和调整前误差</source>
        <translation>This unit&apos;s calibrations and their as-found errors</translation>
    </message>
    <message>
        <source>记录: </source>
        <translation>Records: </translation>
    </message>
    <message>
        <source>保存会话文件</source>
        <translation>Save the session file</translation>
    </message>
    <message>
        <source>会话 (*.json)</source>
        <translation>Sessions (*.json)</translation>
    </message>
    <message>
        <source>打开会话文件</source>
        <translation>Open a session file</translation>
    </message>
    <message>
        <source>会话 (*.json);;所有文件 (*)</source>
        <translation>Sessions (*.json);;All files (*)</translation>
    </message>
    <message>
        <source>标定证书</source>
        <translation>Calibration certificate</translation>
    </message>
    <message>
        <source>取点中: 平均 %1/%2</source>
        <translation>Taking the point: average %1/%2</translation>
    </message>
    <message>
        <source>等待稳定…</source>
        <translation>Waiting for stability…</translation>
    </message>
    <message>
        <source>测量调整后</source>
        <translation>Measure adjusted</translation>
    </message>
    <message>
        <source>%1不是%2到%3之间的数字: %4</source>
        <translation>%1 is not a number from %2 to %3: %4</translation>
    </message>
    <message>
        <source>设备ID %1，站地址 %2，%3 bit/s，校验 %4，停止位 %5
原有偏移值/B值: %6</source>
        <translation>Unit ID %1, station %2, %3 bit/s, parity %4, stop bits %5
Offsets/B values as found: %6</translation>
    </message>
    <message>
        <source>，</source>
        <translation>, </translation>
    </message>
    <message>
        <source>未选</source>
        <translation>not chosen</translation>
    </message>
    <message>
        <source>✔ 稳定</source>
        <translation>✔ stable</translation>
    </message>
    <message>
        <source>未稳定</source>
        <translation>not stable</translation>
    </message>
    <message>
        <source>等待…</source>
        <translation>waiting…</translation>
    </message>
    <message>
        <source>%1 无有效读数(%2)：请取消选择，或按“强制取点”(该通道判为故障，不写入)</source>
        <translation>%1 has no valid reading (%2): unselect it, or press “Take now” (the channel is judged faulty, not written)</translation>
    </message>
    <message>
        <source>、</source>
        <translation>, </translation>
    </message>
    <message>
        <source>标定人员确认取点，平均读数中…</source>
        <translation>Taken on the technician&apos;s word, averaging…</translation>
    </message>
    <message>
        <source>各通道已稳定，平均读数中…</source>
        <translation>Every channel is stable, averaging…</translation>
    </message>
    <message>
        <source>读数不符合B方程，只调整偏移值</source>
        <translation>The readings do not fit the B equation: offset only</translation>
    </message>
    <message>
        <source>无需调整</source>
        <translation>No adjustment needed</translation>
    </message>
    <message>
        <source>已写入</source>
        <translation>Written</translation>
    </message>
    <message>
        <source>写入以下计算值并回读确认？
</source>
        <translation>Write these computed values and read them back?
</translation>
    </message>
    <message>
        <source>写回开始时读取的偏移值和B值？</source>
        <translation>Write back the offsets and B values read at the start?</translation>
    </message>
    <message>
        <source>记录: 无法打开 %1</source>
        <translation>Records: cannot open %1</translation>
    </message>
    <message>
        <source>；记录未保存: </source>
        <translation>; records not saved: </translation>
    </message>
    <message>
        <source>已保存会话文件 </source>
        <translation>Session file saved </translation>
    </message>
    <message>
        <source>会话文件未保存: </source>
        <translation>Session file not saved: </translation>
    </message>
    <message>
        <source>会话文件未打开: </source>
        <translation>Session file not opened: </translation>
    </message>
    <message>
        <source>已打开会话文件 %1(设备ID %2，%3)</source>
        <translation>Opened session file %1 (unit ID %2, %3)</translation>
    </message>
    <message>
        <source>已生成证书 %1 和原始读数 %2</source>
        <translation>Made the certificate %1 and the raw readings %2</translation>
    </message>
    <message>
        <source>证书未生成: </source>
        <translation>Certificate not made: </translation>
    </message>
    <message>
        <source>历史记录无法读取: </source>
        <translation>History cannot be read: </translation>
    </message>
    <message>
        <source>标定历史 设备ID %1</source>
        <translation>Calibration history unit ID %1</translation>
    </message>
    <message>
        <source>各次标定调整前的误差(℃，读数减参考温度)；由上到下为时间先后，可见漂移</source>
        <translation>As-found error of each calibration (℃, reading minus reference), oldest first: drift shows</translation>
    </message>
    <message>
        <source>开始时间</source>
        <translation>Started</translation>
    </message>
    <message>
        <source>状态</source>
        <translation>State</translation>
    </message>
    <message>
        <source>参考温度(℃)</source>
        <translation>Reference (℃)</translation>
    </message>
    <message>
        <source>仅检查(不写入)</source>
        <translation>Check only (no write)</translation>
    </message>
    <message>
        <source>单点: 偏移值</source>
        <translation>One point: offset</translation>
    </message>
    <message>
        <source>两点: B值和偏移值</source>
        <translation>Two points: B value and offset</translation>
    </message>
    <message>
        <source>多点: B值和偏移值(最小二乘)</source>
        <translation>Several points: B value and offset (least squares)</translation>
    </message>
    <message>
        <source>合格</source>
        <translation>Pass</translation>
    </message>
    <message>
        <source>不合格</source>
        <translation>Fail</translation>
    </message>
    <message>
        <source>不确定</source>
        <translation>Indeterminate</translation>
    </message>
    <message>
        <source>已开始</source>
        <translation>Started</translation>
    </message>
    <message>
        <source>测量中</source>
        <translation>Measuring</translation>
    </message>
    <message>
        <source>已计算</source>
        <translation>Computed</translation>
    </message>
    <message>
        <source>已完成</source>
        <translation>Finished</translation>
    </message>
    <message>
        <source>已恢复原值</source>
        <translation>Restored</translation>
    </message>
    <message>
        <source>已中断</source>
        <translation>Interrupted</translation>
    </message>
    <message>
        <source>允许误差</source>
        <translation>The tolerance</translation>
    </message>
    <message>
        <source>不确定度</source>
        <translation>The uncertainty</translation>
    </message>
    <message>
        <source>平均读数</source>
        <translation>Readings to average</translation>
    </message>
    <message>
        <source>稳定窗口</source>
        <translation>The stability window</translation>
    </message>
    <message>
        <source>偏移值 %1 → %2</source>
        <translation>offset %1 → %2</translation>
    </message>
    <message>
        <source>B值 %1 → %2</source>
        <translation>B value %1 → %2</translation>
    </message>
    <message>
        <source>CH%1: %2</source>
        <translation>CH%1: %2</translation>
    </message>
    <message>
        <source>本次标定尚未完成。结束它(记录为中断)并解锁设置，以开始新的标定？</source>
        <translation>This session is not finished. End it (recorded as interrupted) and unlock the setup to start a new calibration?</translation>
    </message>
    <message>
        <source>上次标定已记录为中断；设置已解锁，确认后按“开始”</source>
        <translation>The last session is recorded as interrupted; the setup is unlocked: check it and press “Start”</translation>
    </message>
    <message>
        <source>有条件合格</source>
        <translation>Conditional pass</translation>
    </message>
    <message>
        <source>有条件不合格</source>
        <translation>Conditional fail</translation>
    </message>
    <message>
        <source>已取的点:</source>
        <translation>Points taken:</translation>
    </message>
    <message>
        <source>调整前已取的点</source>
        <translation>The as-found points taken</translation>
    </message>
    <message>
        <source>重测…</source>
        <translation>Retake…</translation>
    </message>
    <message>
        <source>在上面的参考温度下重新测量所选的点，替换原点；须填写原因，记录在案</source>
        <translation>Measures the chosen point again at the reference above, in its place; asks for a reason, which is recorded</translation>
    </message>
    <message>
        <source>删除…</source>
        <translation>Delete…</translation>
    </message>
    <message>
        <source>删除所选的点；须填写原因，记录在案</source>
        <translation>Deletes the chosen point; asks for a reason, which is recorded</translation>
    </message>
    <message>
        <source>%1: %2 ℃</source>
        <translation>%1: %2 ℃</translation>
    </message>
    <message>
        <source>请先选择一个已取的点</source>
        <translation>Choose a point taken first</translation>
    </message>
    <message>
        <source>在参考温度 %1 ℃ 下重测第%2点(原为 %3 ℃)，替换原点。原因:</source>
        <translation>Measure point %2 (was %3 ℃) again at the reference %1 ℃, in its place. Reason:</translation>
    </message>
    <message>
        <source>删除第%1点(%2 ℃)。原因:</source>
        <translation>Delete point %1 (%2 ℃). Reason:</translation>
    </message>
    <message>
        <source>无人值守…</source>
        <translation>Unattended…</translation>
    </message>
    <message>
        <source>无人值守标定: 程序设定温度源、读取参考温度计，一次标定线上的所有设备</source>
        <translation>Unattended calibration: the program sets the temperature source, reads the reference thermometer and calibrates every unit on the line at once</translation>
    </message>
    <message>
        <source>记录中有未完成的标定(设备ID %1，开始于 %2，已中断)。继续这次标定？选“否”开始新的标定</source>
        <translation>The records hold an unfinished calibration (hardware ID %1, started %2, interrupted). Continue that calibration? Choose &quot;No&quot; to start a new one</translation>
    </message>
    <message>
        <source>记录中的标定未打开: </source>
        <translation>The calibration in the records was not opened: </translation>
    </message>
    <message>
        <source>最后一点</source>
        <translation>at the last point</translation>
    </message>
    <message>
        <source>每个校准点</source>
        <translation>at every point</translation>
    </message>
    <message>
        <source>写入后在哪些参考温度下测量调整后的点：每个校准点各测一次并逐点判定，或只测一次</source>
        <translation>Where the as-left points are measured after the write: once at each point, each decided, or once only</translation>
    </message>
    <message>
        <source>调整前误差均在此限(±℃)内的通道不调整，按调整前判定；不超过允许误差；空: 各通道均调整</source>
        <translation>A channel whose as-found errors are all within this limit (±℃) is not adjusted and is decided as found; at most the tolerance; empty: every channel is adjusted</translation>
    </message>
    <message>
        <source>调整后测量:</source>
        <translation>Measure as left:</translation>
    </message>
    <message>
        <source>调整限(±℃):</source>
        <translation>Adjust limit (±℃):</translation>
    </message>
    <message>
        <source>调整限须为0到允许误差(%1 ℃)之间的数字，或留空: %2</source>
        <translation>The adjustment limit must be a number from 0 to the tolerance (%1 ℃), or empty: %2</translation>
    </message>
    <message>
        <source>已从记录继续标定(设备ID %1，%2)</source>
        <translation>Calibration taken up from the records (hardware ID %1, %2)</translation>
    </message>
    <message>
        <source>从参考仪器登记簿中选择</source>
        <translation>Choose from the register of reference instruments</translation>
    </message>
    <message>
        <source>允许过期</source>
        <translation>Allow overdue</translation>
    </message>
    <message>
        <source>使用已过校准有效期的参考仪器(记入记录，并印在证书上)</source>
        <translation>Use a reference past its calibration due date (kept in the record and printed on the certificate)</translation>
    </message>
    <message>
        <source>U(k=2)(℃)</source>
        <translation>U (k=2) (℃)</translation>
    </message>
    <message>
        <source>TUR</source>
        <translation>TUR</translation>
    </message>
    <message>
        <source>签发…</source>
        <translation>Sign off…</translation>
    </message>
    <message>
        <source>签发已完成的标定：签发人确认后记录不再更改</source>
        <translation>Sign a finished calibration off: once signed, its record no longer changes</translation>
    </message>
    <message>
        <source>实验室…</source>
        <translation>Lab…</translation>
    </message>
    <message>
        <source>选择证书上的实验室资料(JSON 文件)；未选择</source>
        <translation>Choose the lab profile (a JSON file) for the certificates; none chosen</translation>
    </message>
    <message>
        <source>证书上的实验室资料: %1</source>
        <translation>Lab profile for the certificates: %1</translation>
    </message>
    <message>
        <source>实验室资料</source>
        <translation>Lab profile</translation>
    </message>
    <message>
        <source>实验室资料 (*.json);;所有文件 (*)</source>
        <translation>Lab profile (*.json);;All files (*)</translation>
    </message>
    <message>
        <source>参考仪器登记簿无法读取(%1)：%2 按未登记的参考仪器使用</source>
        <translation>The register of references cannot be read (%1): %2 is used as a reference that is not registered</translation>
    </message>
    <message>
        <source>参考仪器登记簿无法读取: %1；未开始</source>
        <translation>The register of references cannot be read: %1; not started</translation>
    </message>
    <message>
        <source>参考仪器 %1 的校准有效期至 %2，已过期：请先校准它；如确需使用，勾选“允许过期”(记入记录，并印在证书上)。未开始</source>
        <translation>Reference %1 was due for calibration on %2 and is overdue: calibrate it first; to use it all the same, tick &quot;Allow overdue&quot; (kept in the record and printed on the certificate). Not started</translation>
    </message>
    <message>
        <source>按登记簿中的参考仪器 %1: %2</source>
        <translation>With reference %1 as registered: %2</translation>
    </message>
    <message>
        <source>参考仪器登记簿无法读取: %1</source>
        <translation>The register of references cannot be read: %1</translation>
    </message>
    <message>
        <source>登记簿: %1，U = %2 ℃ (k = %3)，校准有效期至 %4</source>
        <translation>Register: %1, U = %2 ℃ (k = %3), calibration due %4</translation>
    </message>
    <message>
        <source>，已过期：勾选“允许过期”才能使用</source>
        <translation>, overdue: usable only with &quot;Allow overdue&quot; ticked</translation>
    </message>
    <message>
        <source>%1 ℃ %2: U = %3 ℃，TUR = %4</source>
        <translation>%1 ℃ %2: U = %3 ℃, TUR = %4</translation>
    </message>
    <message>
        <source>调整前</source>
        <translation>as found</translation>
    </message>
    <message>
        <source>调整后</source>
        <translation>as left</translation>
    </message>
    <message>
        <source>实验室资料无法读取(%1)；请在“实验室…”中重新选择</source>
        <translation>The lab profile cannot be read (%1); choose it again under &quot;Lab…&quot;</translation>
    </message>
    <message>
        <source>记录无法打开(%1)：证书只由记录生成</source>
        <translation>The records cannot be opened (%1): a certificate is made from the records only</translation>
    </message>
    <message>
        <source>本次标定不在记录中(%1)：证书只由记录生成</source>
        <translation>This calibration is not in the records (%1): a certificate is made from the records only</translation>
    </message>
    <message>
        <source>窗口中的标定与记录不同(%1)：证书只由记录生成</source>
        <translation>The calibration in the window differs from its record (%1): a certificate is made from the records only</translation>
    </message>
    <message>
        <source>本次标定尚未完成(%1)：已生成证书草稿 %2(每页注明草稿)和原始读数 %3</source>
        <translation>This calibration is not finished (%1): made the draft certificate %2 (marked as a draft on every page) and the raw readings %3</translation>
    </message>
    <message>
        <source>本次标定已签发(%1)；一次标定只签发一次</source>
        <translation>This calibration is signed off already (%1); a calibration is signed once</translation>
    </message>
    <message>
        <source>本次标定尚未完成(%1)：只有完成的标定才能签发</source>
        <translation>This calibration is not finished (%1): only a finished calibration is signed off</translation>
    </message>
    <message>
        <source>未开始</source>
        <translation>not started</translation>
    </message>
    <message>
        <source>设备ID %1 的标定(%2)</source>
        <translation>the calibration of unit ID %1 (%2)</translation>
    </message>
    <message>
        <source>未签发: </source>
        <translation>Not signed: </translation>
    </message>
    <message>
        <source>未签发: 记录无法打开(%1)</source>
        <translation>Not signed: the records cannot be opened (%1)</translation>
    </message>
    <message>
        <source>未签发: 窗口中的标定与记录不同(%1)</source>
        <translation>Not signed: the calibration in the window differs from its record (%1)</translation>
    </message>
    <message>
        <source>已签发，但窗口未能重新读取记录: </source>
        <translation>Signed, but the window could not read the record again: </translation>
    </message>
    <message>
        <source>已签发: %1(%2)；本次标定的记录不再更改</source>
        <translation>Signed off: %1 (%2); the record of this calibration no longer changes</translation>
    </message>
    <message>
        <source>已签发: %1</source>
        <translation>Signed off: %1</translation>
    </message>
    <message>
        <source>实验室资料未选用: %1；仍用原来的选择</source>
        <translation>Lab profile not taken: %1; the previous choice stays</translation>
    </message>
    <message>
        <source>证书上不再注明实验室资料</source>
        <translation>The certificates name no lab profile any more</translation>
    </message>
    <message>
        <source>证书上的实验室: %1(%2)</source>
        <translation>Lab on the certificates: %1 (%2)</translation>
    </message>
    <message>
        <source>本次标定后多少天须再次标定</source>
        <translation>Days after this calibration until the unit is due again</translation>
    </message>
    <message>
        <source>校准间隔(天):</source>
        <translation>Interval (days):</translation>
    </message>
    <message>
        <source>%1不是%2到%3之间的整数: %4</source>
        <translation>%1 is not a whole number from %2 to %3: %4</translation>
    </message>
    <message>
        <source>校准间隔</source>
        <translation>The calibration interval</translation>
    </message>
</context>
<context>
    <name>calwin::DriftChart</name>
    <message>
        <source>尚无调整前的读数</source>
        <translation>No as-found readings yet</translation>
    </message>
    <message>
        <source>调整前误差</source>
        <translation>As-found error</translation>
    </message>
    <message>
        <source>调整后误差</source>
        <translation>As-left error</translation>
    </message>
    <message>
        <source>上次调整后至本次调整前的漂移</source>
        <translation>Drift from the last as-left to this as-found</translation>
    </message>
    <message>
        <source>允许误差</source>
        <translation>Tolerance</translation>
    </message>
</context>
<context>
    <name>calwin::HistoryDue</name>
    <message>
        <source>历史不足(少于两次)</source>
        <translation>Not enough history (fewer than two)</translation>
    </message>
    <message>
        <source>不会漂出 ±%1 ℃</source>
        <translation>Not drifting out of ±%1 °C</translation>
    </message>
    <message>
        <source>约 %2 超出 ±%1 ℃</source>
        <translation>Leaves ±%1 °C about %2</translation>
    </message>
    <message>
        <source>已超出 ±%1 ℃</source>
        <translation>Already out of ±%1 °C</translation>
    </message>
    <message>
        <source>尚无完成的标定：应尽快标定</source>
        <translation>No calibration finished: due now</translation>
    </message>
    <message>
        <source>已过期 %1 天</source>
        <translation>overdue by %1 days</translation>
    </message>
    <message>
        <source>今天到期</source>
        <translation>due today</translation>
    </message>
    <message>
        <source>还有 %1 天</source>
        <translation>in %1 days</translation>
    </message>
    <message>
        <source>下次校准: %1(%2)；上次完成 %3，校准间隔 %4 天</source>
        <translation>Next calibration due: %1 (%2); last finished %3, interval %4 days</translation>
    </message>
    <message>
        <source>通道</source>
        <translation>Channel</translation>
    </message>
    <message>
        <source>次数</source>
        <translation>Sessions</translation>
    </message>
    <message>
        <source>趋势(℃/年)</source>
        <translation>Trend (°C/year)</translation>
    </message>
    <message>
        <source>预测</source>
        <translation>Outlook</translation>
    </message>
</context>
<context>
    <name>calwin::RackSession</name>
    <message>
        <source>温度源故障</source>
        <translation>Source fault</translation>
    </message>
    <message>
        <source>参考温度计故障</source>
        <translation>Reference fault</translation>
    </message>
    <message>
        <source>温度源和参考已稳定，但有设备的通道在稳定时限内未稳定</source>
        <translation>the source and the reference settled, but a unit&apos;s channels did not settle within the settle time-out</translation>
    </message>
    <message>
        <source>所有设备均已退出</source>
        <translation>every unit has left the run</translation>
    </message>
    <message>
        <source>已按“停止”</source>
        <translation>“Stop” was pressed</translation>
    </message>
    <message>
        <source>仪器无应答</source>
        <translation>the instrument does not answer</translation>
    </message>
    <message>
        <source>仪器应答无法识别</source>
        <translation>the instrument&apos;s reply cannot be understood</translation>
    </message>
    <message>
        <source>设定温度超出温度源的范围</source>
        <translation>the set point lies outside the source&apos;s limits</translation>
    </message>
    <message>
        <source>仪器的配置没有此命令</source>
        <translation>the instrument&apos;s profile has no command for this</translation>
    </message>
    <message>
        <source>温度源在稳定时限内未达到设定温度</source>
        <translation>the source did not reach its set point within the settle time-out</translation>
    </message>
    <message>
        <source>参考温度在稳定时限内未在设定温度附近稳定</source>
        <translation>the reference did not settle near the set point within the settle time-out</translation>
    </message>
    <message>
        <source>仪器的串口无法打开或已断开</source>
        <translation>the instrument&apos;s port cannot be opened or went away</translation>
    </message>
    <message>
        <source>：</source>
        <translation>: </translation>
    </message>
    <message>
        <source>请填写或扫描站地址</source>
        <translation>Enter the station addresses or scan for them</translation>
    </message>
    <message>
        <source>站地址须为1到247</source>
        <translation>Station addresses are 1 to 247</translation>
    </message>
    <message>
        <source>站地址重复</source>
        <translation>A station address is given twice</translation>
    </message>
    <message>
        <source>请填写温度点</source>
        <translation>Enter the set points</translation>
    </message>
    <message>
        <source>温度点少于所选方法需要的点数</source>
        <translation>Fewer set points than the chosen method needs</translation>
    </message>
    <message>
        <source>温度点无效</source>
        <translation>A set point is not valid</translation>
    </message>
    <message>
        <source>稳定时限须为正的秒数</source>
        <translation>The settle time-out must be a positive number of seconds</translation>
    </message>
    <message>
        <source>温度源的稳定范围须为正数</source>
        <translation>The source&apos;s band must be positive</translation>
    </message>
    <message>
        <source>停放温度无效</source>
        <translation>The park temperature is not valid</translation>
    </message>
    <message>
        <source>读数间隔过短</source>
        <translation>The reading interval is too short</translation>
    </message>
    <message>
        <source>点%1 %2 %3 ℃</source>
        <translation>Point %1 %2 %3 ℃</translation>
    </message>
    <message>
        <source>调整后</source>
        <translation>as left</translation>
    </message>
    <message>
        <source>调整前</source>
        <translation>as found</translation>
    </message>
    <message>
        <source>请求未能发送</source>
        <translation>request not sent</translation>
    </message>
    <message>
        <source>无人值守 站%1 读取</source>
        <translation>Unattended station %1 read</translation>
    </message>
    <message>
        <source>无人值守 站%1 写入CH%2%3</source>
        <translation>Unattended station %1 write CH%2 %3</translation>
    </message>
    <message>
        <source>B值</source>
        <translation>B value</translation>
    </message>
    <message>
        <source>偏移值</source>
        <translation>offset</translation>
    </message>
    <message>
        <source>无人值守标定进行中</source>
        <translation>An unattended run is under way</translation>
    </message>
    <message>
        <source>串口未打开!</source>
        <translation>The port is not open!</translation>
    </message>
    <message>
        <source>扫描范围须在1到247之间，起点不大于终点</source>
        <translation>The scan range lies within 1 to 247, its start not above its end</translation>
    </message>
    <message>
        <source>扫描已停止: 找到%1个站</source>
        <translation>Scan stopped: %1 stations found</translation>
    </message>
    <message>
        <source>无人值守 扫描 站%1</source>
        <translation>Unattended scan station %1</translation>
    </message>
    <message>
        <source>扫描结束: 未找到设备</source>
        <translation>Scan done: no unit found</translation>
    </message>
    <message>
        <source>扫描结束: 找到%1个站: %2</source>
        <translation>Scan done: %1 stations found: %2</translation>
    </message>
    <message>
        <source>无法继续: %1</source>
        <translation>Cannot resume: %1</translation>
    </message>
    <message>
        <source>无法继续: %1 中没有设备的会话文件</source>
        <translation>Cannot resume: %1 holds no unit&apos;s session file</translation>
    </message>
    <message>
        <source>温度源: %1</source>
        <translation>Source: %1</translation>
    </message>
    <message>
        <source>参考温度计: %1</source>
        <translation>Reference: %1</translation>
    </message>
    <message>
        <source>%1 ℃ 超出温度源的范围</source>
        <translation>%1 ℃ lies outside the source&apos;s limits</translation>
    </message>
    <message>
        <source>请选择运行文件夹</source>
        <translation>Choose the run folder</translation>
    </message>
    <message>
        <source>%1 中没有可继续的运行(run.json)</source>
        <translation>%1 holds no run to resume (run.json)</translation>
    </message>
    <message>
        <source>%1 中已有一次运行：请按“继续”</source>
        <translation>%1 holds a run already: press “Resume”</translation>
    </message>
    <message>
        <source>无法创建文件夹 %1</source>
        <translation>Cannot make the folder %1</translation>
    </message>
    <message>
        <source>记录无法打开: %1</source>
        <translation>The records cannot be opened: %1</translation>
    </message>
    <message>
        <source>会话文件无法读取: %1</source>
        <translation>A session file cannot be read: %1</translation>
    </message>
    <message>
        <source>询问温度源和参考温度计…</source>
        <translation>Asking the source and the reference…</translation>
    </message>
    <message>
        <source>%1: %2，未设定、未写入任何值</source>
        <translation>%1: %2; nothing was set or written</translation>
    </message>
    <message>
        <source>温度源</source>
        <translation>Source</translation>
    </message>
    <message>
        <source>参考温度计</source>
        <translation>Reference</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>读取站%1的设备ID和原有偏移值、B值…</source>
        <translation>Reading the ID and the as-found offsets and B values of station %1…</translation>
    </message>
    <message>
        <source>站%1: 记录未保存: %2</source>
        <translation>Station %1: records not saved: %2</translation>
    </message>
    <message>
        <source>站%1 未能开始(%2)，不参加本次运行</source>
        <translation>Station %1 did not start (%2) and is left out of the run</translation>
    </message>
    <message>
        <source>没有设备应答，未设定、未写入任何值</source>
        <translation>No unit answered; nothing was set or written</translation>
    </message>
    <message>
        <source>停放温度源于 %1 ℃…</source>
        <translation>Parking the source at %1 ℃…</translation>
    </message>
    <message>
        <source>无人值守 站%1 读取温度</source>
        <translation>Unattended station %1 read temperatures</translation>
    </message>
    <message>
        <source>无人值守 站%1 读取阻值</source>
        <translation>Unattended station %1 read resistances</translation>
    </message>
    <message>
        <source>写入站%1的偏移值和B值…</source>
        <translation>Writing the offsets and B values of station %1…</translation>
    </message>
    <message>
        <source>已停止: 运行尚未开始，未设定、未写入任何值</source>
        <translation>Stopped before the run began: nothing was set or written</translation>
    </message>
    <message>
        <source>%1: 等待温度源到达设定温度</source>
        <translation>%1: waiting for the source to reach its set point</translation>
    </message>
    <message>
        <source>%1: 温度源已设定</source>
        <translation>%1: the source is set</translation>
    </message>
    <message>
        <source>%1: 等待参考温度稳定</source>
        <translation>%1: waiting for the reference to settle</translation>
    </message>
    <message>
        <source>%1: 等待各通道稳定</source>
        <translation>%1: waiting for every channel to settle</translation>
    </message>
    <message>
        <source>%1: 取点中(平均%2个读数)</source>
        <translation>%1: taking the point (average of %2 readings)</translation>
    </message>
    <message>
        <source>%1: 已取点，参考温度 %2 ℃(标准差 %3 ℃)</source>
        <translation>%1: taken at reference %2 ℃ (standard deviation %3 ℃)</translation>
    </message>
    <message>
        <source>站%1 已退出本次运行: %2</source>
        <translation>Station %1 has left the run: %2</translation>
    </message>
    <message>
        <source>设备停止应答(%1)</source>
        <translation>the unit stopped answering (%1)</translation>
    </message>
    <message>
        <source>站%1 已判定</source>
        <translation>Station %1 decided</translation>
    </message>
    <message>
        <source>运行停止: %1；停放温度源，不再写入</source>
        <translation>Run stopped: %1; the source is parked, nothing more is written</translation>
    </message>
    <message>
        <source>温度源已停放于 %1 ℃</source>
        <translation>The source is parked at %1 ℃</translation>
    </message>
    <message>
        <source>温度源未能停放: %1</source>
        <translation>The source was not parked: %1</translation>
    </message>
    <message>
        <source>run.json 未保存: %1</source>
        <translation>run.json not saved: %1</translation>
    </message>
    <message>
        <source>运行结束: %1个设备已完成标定</source>
        <translation>Run done: %1 units calibrated</translation>
    </message>
    <message>
        <source>运行已停止(%1)；可按“继续”接着运行</source>
        <translation>The run stopped (%1); “Resume” goes on with it</translation>
    </message>
    <message>
        <source>站%1的证书未生成: %2</source>
        <translation>The certificate of station %1 was not made: %2</translation>
    </message>
    <message>
        <source>设备的串口已断开；各设备的会话已保留，连接恢复后按“继续”</source>
        <translation>the units&apos; port went away; every unit&apos;s session is kept: press “Resume” once it is back</translation>
    </message>
    <message>
        <source>请填写参考温度计：温度源的配置没有参考输入</source>
        <translation>Enter the reference thermometer: the source&apos;s profile has no reference input</translation>
    </message>
</context>
<context>
    <name>calwin::RackWindow</name>
    <message>
        <source>等待稳定</source>
        <translation>settling</translation>
    </message>
    <message>
        <source>稳定</source>
        <translation>stable</translation>
    </message>
    <message>
        <source>取点中</source>
        <translation>averaging</translation>
    </message>
    <message>
        <source>已退出</source>
        <translation>left</translation>
    </message>
    <message>
        <source>合格</source>
        <translation>Pass</translation>
    </message>
    <message>
        <source>不合格</source>
        <translation>Fail</translation>
    </message>
    <message>
        <source>不确定</source>
        <translation>Indeterminate</translation>
    </message>
    <message>
        <source>有条件合格</source>
        <translation>Conditional pass</translation>
    </message>
    <message>
        <source>有条件不合格</source>
        <translation>Conditional fail</translation>
    </message>
    <message>
        <source>%1小时%2分</source>
        <translation>%1 h %2 min</translation>
    </message>
    <message>
        <source>%1分%2秒</source>
        <translation>%1 min %2 s</translation>
    </message>
    <message>
        <source>%1秒</source>
        <translation>%1 s</translation>
    </message>
    <message>
        <source>无人值守标定</source>
        <translation>Unattended calibration</translation>
    </message>
    <message>
        <source>设置</source>
        <translation>Setup</translation>
    </message>
    <message>
        <source>站地址，如 1-8 或 1,3,5-7；可扫描</source>
        <translation>Station addresses, as 1-8 or 1,3,5-7; or scan</translation>
    </message>
    <message>
        <source>扫描</source>
        <translation>Scan</translation>
    </message>
    <message>
        <source>在所给范围内查找应答的站地址</source>
        <translation>Find the addresses that answer within the range</translation>
    </message>
    <message>
        <source>扫描:</source>
        <translation>Scan:</translation>
    </message>
    <message>
        <source>至</source>
        <translation>to</translation>
    </message>
    <message>
        <source>站地址:</source>
        <translation>Stations:</translation>
    </message>
    <message>
        <source>设定温度 ℃，按测量顺序，以逗号分隔</source>
        <translation>Set points in ℃, in the order measured, separated by commas</translation>
    </message>
    <message>
        <source>允许误差 ±℃</source>
        <translation>Tolerance ±℃</translation>
    </message>
    <message>
        <source>温度点(℃):</source>
        <translation>Set points (℃):</translation>
    </message>
    <message>
        <source>方法:</source>
        <translation>Method:</translation>
    </message>
    <message>
        <source>允许误差(±℃):</source>
        <translation>Tolerance (±℃):</translation>
    </message>
    <message>
        <source>参考温度计的名称或编号</source>
        <translation>Name or number of the reference thermometer</translation>
    </message>
    <message>
        <source>参考温度计的扩展不确定度 ℃</source>
        <translation>Expanded uncertainty of the reference thermometer, ℃</translation>
    </message>
    <message>
        <source>标定人员</source>
        <translation>Technician</translation>
    </message>
    <message>
        <source>参考仪器:</source>
        <translation>Reference:</translation>
    </message>
    <message>
        <source>不确定度(℃):</source>
        <translation>Uncertainty (℃):</translation>
    </message>
    <message>
        <source>标定人员:</source>
        <translation>Technician:</translation>
    </message>
    <message>
        <source>通道:</source>
        <translation>Channels:</translation>
    </message>
    <message>
        <source>每点平均的读数个数</source>
        <translation>Readings averaged per point</translation>
    </message>
    <message>
        <source>判断稳定所用的时间窗口，秒</source>
        <translation>Time window for judging stability, seconds</translation>
    </message>
    <message>
        <source>每点等待稳定的最长时间，秒</source>
        <translation>The longest wait for a point to settle, seconds</translation>
    </message>
    <message>
        <source>最后一点</source>
        <translation>Last point</translation>
    </message>
    <message>
        <source>所有点</source>
        <translation>All points</translation>
    </message>
    <message>
        <source>写入后在哪些点测量调整后的误差</source>
        <translation>Where the as-left error is measured after the write</translation>
    </message>
    <message>
        <source>运行结束、出错或停止时温度源停放的温度 ℃</source>
        <translation>Where the source is left at the end, on a fault or a stop, ℃</translation>
    </message>
    <message>
        <source>平均读数:</source>
        <translation>Average of:</translation>
    </message>
    <message>
        <source>稳定窗口(秒):</source>
        <translation>Window (s):</translation>
    </message>
    <message>
        <source>稳定时限(秒):</source>
        <translation>Settle time-out (s):</translation>
    </message>
    <message>
        <source>调整后测量:</source>
        <translation>As left at:</translation>
    </message>
    <message>
        <source>停放温度(℃):</source>
        <translation>Park (℃):</translation>
    </message>
    <message>
        <source>温度源(干井炉或恒温槽)，配置:串口[@波特率]，如 ascii:COM7</source>
        <translation>The temperature source (dry block or bath), PROFILE:PORT[@BAUD], as ascii:COM7</translation>
    </message>
    <message>
        <source>参考温度计，配置:串口[@波特率]，如 scpi:COM8</source>
        <translation>The reference thermometer, PROFILE:PORT[@BAUD], as scpi:COM8</translation>
    </message>
    <message>
        <source>温度源:</source>
        <translation>Source:</translation>
    </message>
    <message>
        <source>参考温度计:</source>
        <translation>Reference:</translation>
    </message>
    <message>
        <source>运行文件夹: run.json 和各站的会话文件，命令行 cal run 也可继续</source>
        <translation>The run folder: run.json and each station&apos;s session file; the command line&apos;s cal run can resume it too</translation>
    </message>
    <message>
        <source>浏览…</source>
        <translation>Browse…</translation>
    </message>
    <message>
        <source>运行文件夹:</source>
        <translation>Run folder:</translation>
    </message>
    <message>
        <source>开始</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>在空的运行文件夹中开始新的运行</source>
        <translation>Start a new run in an empty run folder</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>停放温度源，保留运行，可再继续</source>
        <translation>Park the source and keep the run to resume later</translation>
    </message>
    <message>
        <source>继续</source>
        <translation>Resume</translation>
    </message>
    <message>
        <source>从第一个未完成的点继续运行文件夹中的运行</source>
        <translation>Go on with the folder&apos;s run from its first unfinished point</translation>
    </message>
    <message>
        <source>证书…</source>
        <translation>Certificates…</translation>
    </message>
    <message>
        <source>为运行中的每台设备生成标定证书(PDF)和原始读数(CSV)，放在运行文件夹中</source>
        <translation>Make each unit&apos;s calibration certificate (PDF) and raw readings (CSV) in the run folder</translation>
    </message>
    <message>
        <source>参考</source>
        <translation>Reference</translation>
    </message>
    <message>
        <source>运行文件夹</source>
        <translation>Run folder</translation>
    </message>
    <message>
        <source>停止扫描</source>
        <translation>Stop scan</translation>
    </message>
    <message>
        <source>剩余时间: 约%1</source>
        <translation>Time left: about %1</translation>
    </message>
    <message>
        <source>站地址“%1”无效：应为1到247的站地址或范围，以逗号分隔，如 1-8 或 1,3,5-7</source>
        <translation>Stations “%1” are not valid: addresses 1 to 247 or ranges, separated by commas, as 1-8 or 1,3,5-7</translation>
    </message>
    <message>
        <source>温度点“%1”无效：应为以逗号分隔的温度，如 0,50</source>
        <translation>Set points “%1” are not valid: temperatures separated by commas, as 0,50</translation>
    </message>
    <message>
        <source>允许误差</source>
        <translation>The tolerance</translation>
    </message>
    <message>
        <source>不确定度</source>
        <translation>The uncertainty</translation>
    </message>
    <message>
        <source>平均读数</source>
        <translation>Readings to average</translation>
    </message>
    <message>
        <source>稳定窗口</source>
        <translation>The stability window</translation>
    </message>
    <message>
        <source>稳定时限</source>
        <translation>The settle time-out</translation>
    </message>
    <message>
        <source>停放温度</source>
        <translation>The park temperature</translation>
    </message>
    <message>
        <source>%1“%2”不是有效数字</source>
        <translation>%1 “%2” is not a valid number</translation>
    </message>
    <message>
        <source>平均读数须为1到10000的整数</source>
        <translation>Readings to average must be a whole number from 1 to 10000</translation>
    </message>
    <message>
        <source>扫描中…</source>
        <translation>Scanning…</translation>
    </message>
    <message>
        <source>证书未生成: %1</source>
        <translation>Certificates not made: %1</translation>
    </message>
    <message>
        <source>已在 %1 中生成%2台设备的证书(PDF)和原始读数(CSV)</source>
        <translation>Made the certificates (PDF) and raw readings (CSV) of %2 units in %1</translation>
    </message>
    <message>
        <source>调整前 %1 ℃</source>
        <translation>As found %1 ℃</translation>
    </message>
    <message>
        <source>调整后 %1 ℃</source>
        <translation>As left %1 ℃</translation>
    </message>
    <message>
        <source>判定</source>
        <translation>Decision</translation>
    </message>
    <message>
        <source>站%1 CH%2</source>
        <translation>Station %1 CH%2</translation>
    </message>
    <message>
        <source>站%1 CH1</source>
        <translation>Station %1 CH1</translation>
    </message>
    <message>
        <source>扫描起始站地址</source>
        <translation>First address to scan</translation>
    </message>
    <message>
        <source>扫描终止站地址</source>
        <translation>Last address to scan</translation>
    </message>
    <message>
        <source>站地址</source>
        <translation>Stations</translation>
    </message>
</context>
<context>
    <name>calwin::SignDialog</name>
    <message>
        <source>签发</source>
        <translation>Sign off</translation>
    </message>
    <message>
        <source>签发 %1。签发后本次标定的记录不再更改。</source>
        <translation>Sign off %1. Once signed, the record of this calibration no longer changes.</translation>
    </message>
    <message>
        <source>如: 技术负责人</source>
        <translation>e.g. Technical manager</translation>
    </message>
    <message>
        <source>签发时再次输入姓名，须与上面的姓名相同</source>
        <translation>Type your name again as you sign; it must be the name above</translation>
    </message>
    <message>
        <source>姓名:</source>
        <translation>Name:</translation>
    </message>
    <message>
        <source>职责:</source>
        <translation>Role:</translation>
    </message>
    <message>
        <source>签名(再次输入姓名):</source>
        <translation>Signature (your name again):</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>请填写签发人的姓名</source>
        <translation>Enter the signer&apos;s name</translation>
    </message>
    <message>
        <source>请填写签发人的职责</source>
        <translation>Enter the signer&apos;s role</translation>
    </message>
    <message>
        <source>再次输入的姓名与姓名不同，未签发</source>
        <translation>The name typed again differs from the name: not signed</translation>
    </message>
</context>
<context>
    <name>frmMain</name>
    <message>
        <source>QGroupBox { border: 1px solid palette(mid); margin-top: 0.5em; }
QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: 7px; padding: 0px 1px; background-color: palette(window); }</source>
        <translation>QGroupBox { border: 1px solid palette(mid); margin-top: 0.5em; }
QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: 7px; padding: 0px 1px; background-color: palette(window); }</translation>
    </message>
    <message>
        <source>KTR5160 调试软件</source>
        <translation>KTR5160 Configuration Tool</translation>
    </message>
    <message>
        <source>通迅口</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>不支持43000</source>
        <translation>43000 not supported</translation>
    </message>
    <message>
        <source>300</source>
        <translation>300</translation>
    </message>
    <message>
        <source>600</source>
        <translation>600</translation>
    </message>
    <message>
        <source>1200</source>
        <translation>1200</translation>
    </message>
    <message>
        <source>2400</source>
        <translation>2400</translation>
    </message>
    <message>
        <source>4800</source>
        <translation>4800</translation>
    </message>
    <message>
        <source>9600</source>
        <translation>9600</translation>
    </message>
    <message>
        <source>19200</source>
        <translation>19200</translation>
    </message>
    <message>
        <source>38400</source>
        <translation>38400</translation>
    </message>
    <message>
        <source>43000</source>
        <translation>43000</translation>
    </message>
    <message>
        <source>56000</source>
        <translation>56000</translation>
    </message>
    <message>
        <source>57600</source>
        <translation>57600</translation>
    </message>
    <message>
        <source>115200</source>
        <translation>115200</translation>
    </message>
    <message>
        <source>不支持1.5位</source>
        <translation>1.5 stop bits not supported</translation>
    </message>
    <message>
        <source>1</source>
        <translation>1</translation>
    </message>
    <message>
        <source>2</source>
        <translation>2</translation>
    </message>
    <message>
        <source>None</source>
        <translation>None</translation>
    </message>
    <message>
        <source>Odd</source>
        <translation>Odd</translation>
    </message>
    <message>
        <source>Even</source>
        <translation>Even</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>打开</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>请先关闭串口</source>
        <translation>Close the port first</translation>
    </message>
    <message>
        <source>自动查找</source>
        <translation>Auto-detect</translation>
    </message>
    <message>
        <source>地址</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>需要配置的设备的站地址</source>
        <translation>Station address of the unit to configure</translation>
    </message>
    <message>
        <source>0</source>
        <translation>0</translation>
    </message>
    <message>
        <source>实时温度(℃)</source>
        <translation>Temp. (℃)</translation>
    </message>
    <message>
        <source>读取CH1</source>
        <translation>Read CH1</translation>
    </message>
    <message>
        <source>读取CH2</source>
        <translation>Read CH2</translation>
    </message>
    <message>
        <source>读取CH3</source>
        <translation>Read CH3</translation>
    </message>
    <message>
        <source>读取CH4</source>
        <translation>Read CH4</translation>
    </message>
    <message>
        <source>读取CH5</source>
        <translation>Read CH5</translation>
    </message>
    <message>
        <source>读取CH6</source>
        <translation>Read CH6</translation>
    </message>
    <message>
        <source>读取CH7</source>
        <translation>Read CH7</translation>
    </message>
    <message>
        <source>读取CH8</source>
        <translation>Read CH8</translation>
    </message>
    <message>
        <source>0.01度</source>
        <translation>0.01°</translation>
    </message>
    <message>
        <source>读取所有</source>
        <translation>Read all</translation>
    </message>
    <message>
        <source>(-12.8-12.7)</source>
        <translation>(-12.8-12.7)</translation>
    </message>
    <message>
        <source>偏移值设置</source>
        <translation>Offsets</translation>
    </message>
    <message>
        <source>设置</source>
        <translation>Set</translation>
    </message>
    <message>
        <source>设置范围为(-10.00~+10.00)</source>
        <translation>Range -10.00 to +10.00</translation>
    </message>
    <message>
        <source>读取</source>
        <translation>Read</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>Reset</translation>
    </message>
    <message>
        <source>设置所有</source>
        <translation>Set all</translation>
    </message>
    <message>
        <source>传感器B值设置</source>
        <translation>Sensor B values</translation>
    </message>
    <message>
        <source>设置范围为(-12.8~12.7)</source>
        <translation>Range -12.8 to 12.7</translation>
    </message>
    <message>
        <source>NTC阻值(Ω)</source>
        <translation>NTC (Ω)</translation>
    </message>
    <message>
        <source>65K以上</source>
        <translation>Above 65 kΩ</translation>
    </message>
    <message>
        <source>高阻值</source>
        <translation>High Ω</translation>
    </message>
    <message>
        <source>站地址设置</source>
        <translation>Station address</translation>
    </message>
    <message>
        <source>波特率</source>
        <translation>Baud rate</translation>
    </message>
    <message>
        <source>不支持</source>
        <translation>Unsupported</translation>
    </message>
    <message>
        <source>模块温度</source>
        <translation>Module temp.</translation>
    </message>
    <message>
        <source>停止位</source>
        <translation>Stop bits</translation>
    </message>
    <message>
        <source>PC端不支持1.5，可使用2.0停止位测试</source>
        <translation>The PC cannot send 1.5 stop bits; test with 2.0</translation>
    </message>
    <message>
        <source>1.0</source>
        <translation>1.0</translation>
    </message>
    <message>
        <source>1.5</source>
        <translation>1.5</translation>
    </message>
    <message>
        <source>2.0</source>
        <translation>2.0</translation>
    </message>
    <message>
        <source>校验</source>
        <translation>Parity</translation>
    </message>
    <message>
        <source>可设置为物理量或AD值显示</source>
        <translation>Can show physical values or AD values</translation>
    </message>
    <message>
        <source>NONE</source>
        <translation>NONE</translation>
    </message>
    <message>
        <source>ODD</source>
        <translation>ODD</translation>
    </message>
    <message>
        <source>EVEN</source>
        <translation>EVEN</translation>
    </message>
    <message>
        <source>ID</source>
        <translation>ID</translation>
    </message>
    <message>
        <source>硬件随机编号</source>
        <translation>Hardware random number</translation>
    </message>
    <message>
        <source>本软件不支持43000波特率
自动查找功能只能接一个设备
传感器B值可随便设置正负温测量，
温度精确到一位小数点
</source>
        <translation>This software does not support 43000 baud
Auto-detect works with one device on the line only
B values can be set for positive and negative temperatures,
temperatures are exact to one decimal place
</translation>
    </message>
    <message>
        <source>CLR</source>
        <translation>CLR</translation>
    </message>
    <message>
        <source>KTR5160 热敏电阻变送器 调试软件 </source>
        <translation>KTR5160 Thermistor Transmitter Setup Tool </translation>
    </message>
    <message>
        <source>标定…</source>
        <translation>Calibrate…</translation>
    </message>
    <message>
        <source>标定: 对照参考温度测量、计算并写入偏移值和B值</source>
        <translation>Calibration: measure against a reference temperature, compute and write the offsets and B values</translation>
    </message>
    <message>
        <source>总线…</source>
        <translation>Bus…</translation>
    </message>
    <message>
        <source>总线: 一条线上的多个站，扫描站地址、轮询、记录</source>
        <translation>Bus: several stations on one line: scan the addresses, poll, log</translation>
    </message>
    <message>
        <source>未发现串口!</source>
        <translation>No serial port found!</translation>
    </message>
    <message>
        <source>警告</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>不支持%1波特率</source>
        <translation>%1 baud is not supported</translation>
    </message>
    <message>
        <source>设备不存在</source>
        <translation>the device does not exist</translation>
    </message>
    <message>
        <source>串口被其他程序占用</source>
        <translation>the port is in use by another program</translation>
    </message>
    <message>
        <source>无法打开或设置串口</source>
        <translation>the port cannot be opened or set up</translation>
    </message>
    <message>
        <source>打开COM%1失败%2: %3</source>
        <translation>Opening COM%1 failed%2: %3</translation>
    </message>
    <message>
        <source>自动查找进行中，未发送: </source>
        <translation>Auto-detect running, not sent: </translation>
    </message>
    <message>
        <source>请求队列已满，未发送: </source>
        <translation>Request queue full, not sent: </translation>
    </message>
    <message>
        <source>COM-%1, 波特率 = %2</source>
        <translation>COM-%1, baud rate = %2</translation>
    </message>
    <message>
        <source>开始检测: </source>
        <translation>Trying: </translation>
    </message>
    <message>
        <source>完成检测: </source>
        <translation>Tried: </translation>
    </message>
    <message>
        <source>通讯正常</source>
        <translation>communication OK</translation>
    </message>
    <message>
        <source>通讯超时</source>
        <translation>communication timed out</translation>
    </message>
    <message>
        <source>收到: <byte value="xd"/>
    </source>
        <translation>Received: <byte value="xd"/>
    </translation>
    </message>
    <message>
        <source>检测完成!</source>
        <translation>Detection finished!</translation>
    </message>
    <message>
        <source>上次使用的适配器(原%1)现为%2</source>
        <translation>The adapter used last time (was %1) is now %2</translation>
    </message>
    <message>
        <source>%1的适配器已重新连接</source>
        <translation>The adapter of %1 is connected again</translation>
    </message>
    <message>
        <source>%1的适配器已重新连接，现为%2</source>
        <translation>The adapter of %1 is connected again, now %2</translation>
    </message>
    <message>
        <source>COM%1%2设备已断开，串口已关闭，请检查连接后重新打开</source>
        <translation>COM%1%2: the device is gone, the port is closed; check the connection and open it again</translation>
    </message>
    <message>
        <source>请求文本无效，未发送: </source>
        <translation>Invalid request text, not sent: </translation>
    </message>
    <message>
        <source>串口未打开!</source>
        <translation>The serial port is not open!</translation>
    </message>
    <message>
        <source>发送: <byte value="xd"/>
</source>
        <translation>Sent: <byte value="xd"/>
</translation>
    </message>
    <message>
        <source>接收: <byte value="xd"/>
</source>
        <translation>Received: <byte value="xd"/>
</translation>
    </message>
    <message>
        <source>未发现串口，无法打开</source>
        <translation>No serial port found: nothing to open</translation>
    </message>
    <message>
        <source>请先选择串口</source>
        <translation>Choose a serial port first</translation>
    </message>
    <message>
        <source>上次使用的%1已不存在，已选择%2</source>
        <translation>The port last used, %1, is gone; %2 is chosen</translation>
    </message>
</context>
<context>
    <name>frmSplash</name>
    <message>
        <source>Form1</source>
        <translation>Form1</translation>
    </message>
    <message>
        <source>QGroupBox { border: 1px solid palette(mid); margin-top: 0.5em; background-color: palette(window); background-clip: margin; }
QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: 7px; padding: 0px 1px; background-color: palette(window); }</source>
        <translation>QGroupBox { border: 1px solid palette(mid); margin-top: 0.5em; background-color: palette(window); background-clip: margin; }
QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: 7px; padding: 0px 1px; background-color: palette(window); }</translation>
    </message>
    <message>
        <source>版权信息</source>
        <translation>Copyright</translation>
    </message>
    <message>
        <source>Label1</source>
        <translation>Label1</translation>
    </message>
    <message>
        <source>www.lumira.example</source>
        <translation>www.lumira.example</translation>
    </message>
    <message>
        <source>KTR5160 温度变送模块调试软件 LUMIRA</source>
        <translation>KTR5160 Temperature Transmitter Setup Tool LUMIRA</translation>
    </message>
    <message>
        <source>八路 NTC 热敏电阻温度变送器</source>
        <translation>8-channel NTC thermistor temperature transmitter</translation>
    </message>
    <message>
        <source>Modbus RTU  ·  8 × NTC  ·  调试软件</source>
        <translation>Modbus RTU  ·  8 × NTC  ·  setup tool</translation>
    </message>
    <message>
        <source>温度 (℃)</source>
        <translation>Temperature (℃)</translation>
    </message>
    <message>
        <source>阻值 (kΩ)</source>
        <translation>Resistance (kΩ)</translation>
    </message>
</context>
</TS>
