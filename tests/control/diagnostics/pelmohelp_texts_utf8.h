// The debug commands' console texts in UTF-8: what each GBK literal must read as.
#ifndef TESTS_CONTROL_DIAGNOSTICS_PELMOHELP_TEXTS_UTF8_H
#define TESTS_CONTROL_DIAGNOSTICS_PELMOHELP_TEXTS_UTF8_H

namespace pelmo_utf8 {

// Each label is a complete null-terminated string with no padding or newline of its own, unlike
// the menu lines below.
inline constexpr const char kGbkSerialNo[] = "序号";
inline constexpr const char kGbkMsgName[] = "消息名";
inline constexpr const char kGbkPrintFlag[] = "打印标志";
inline constexpr const char kGbkStructName[] = "结构体名";
// This is a full-width colon, not ASCII ':'. In UTF-8 it takes three bytes, so its byte length
// differs from its width on screen.
inline constexpr const char kGbkFullColon[] = "：";
// The check mark and the cross are a pair that marks the two states of one flag. Both are
// multi-byte in UTF-8.
inline constexpr const char kGbkOnline[] = "√";
inline constexpr const char kGbkOffline[] = "×";
// This is a printf format taking three int arguments, each zero-padded to two digits. For example,
// 9, 5 and 3 print as "当前时间 [ 09:05:03 ] " followed by a newline, and the space before the newline
// is part of the text.
inline constexpr const char kGbkPrintTime[] = "当前时间 [ %02d:%02d:%02d ] \n";
// The heading starts with a space and carries its own newline, like every menu line.
inline constexpr const char kGbkMsgCtrlTitle[] = " -- 消息控制命令 --\n";

// Each element is one complete line ending in a newline, numbered from 1 in order. The arrays are
// unsized, so each line count comes from its initializer; this one has seven.
inline constexpr const char* const kGbkHelpMenu[] = {
    " 1.   pelmover      显示pelmo版本\n",
    " 2.   pmsgctrl       控制消息显示命令集\n",
    " 3.   plistcmd       本地数据显示命令集\n",
    " 4.   setipport      设置测试端口号          参数([x])   x: 端口\n",
    " 5.   pipport        当前测试端口号\n",
    " 6.   settelnetuser  设置telnet用户名和密码  参数[x,y] x: 用户名, y: 密码\n",
    " 7.   mcutype        显示当前连接的MCU类型\n",
};
// The thirty lines come in pairs: the odd-numbered command turns a kind of printing on, and the
// next line's command turns it off.
inline constexpr const char* const kGbkMsgCtrlMenu[] = {
    " 1.   pallmsg         打印所有消息\n",
    " 2.   npallmsg        关闭所有打印\n",
    " 3.   pconfmsg        打印会议消息\n",
    " 4.   npconfmsg       关闭会议消息打印\n",
    " 5.   pperimsg        打印外设消息\n",
    " 6.   npperimsg       关闭外设消息打印\n",
    " 7.   paddrmsg        打印地址簿消息\n",
    " 8.   npaddrmsg       关闭地址簿消息打印\n",
    " 9.   pusermsg        打印用户消息\n",
    " 10.  npusermsg       关闭用户消息打印\n",
    " 11.  pmtmsg          打印终端消息\n",
    " 12.  npmtmsg         关闭终端消息打印\n",
    " 13.  pmcumsg         打印mcu消息\n",
    " 14.  npmcumsg        关闭mcu消息打印\n",
    " 15.  ptestmsg        打印集成测试消息\n",
    " 16.  nptestmsg       关闭集成测试消息打印\n",
    " 17.  pmsgbody        打印所有消息体\n",
    " 18.  npmsgbody       停止打印所有消息体\n",
    " 19.  pconfmsgbody    打印会议消息体\n",
    " 20.  npconfmsgbody   关闭会议消息体打印\n",
    " 21.  pperimsgbody    打印外设消息体\n",
    " 22.  npperimsgbody   关闭外设消息体打印\n",
    " 23.  pmtmsgbody      打印终端消息体\n",
    " 24.  npmtmsgbody     关闭终端消息体打印\n",
    " 25.  pmcsmsgbody     打印从MCS发送给MCU的消息体\n",
    " 26.  npmcsmsgbody    停止打印从MCS发送给MCU的消息体\n",
    " 27.  pmcumsgbody     打印从MCU发送给MCS的消息体\n",
    " 28.  pnmcumsgbody    停止打印从MCU发送给MCS的消息体\n",
    " 29.  pvelkbpfmlmt    打印VelkB能力限制信息\n",
    " 30.  npvelkbpfmlmt   停止打印VelkB能力限制信息\n",
};
inline constexpr const char* const kGbkPrintHelpMenu[] = {
    " -- 消息注册操作命令 --\n",
    " 1.   listregmsg        列取所有已经注册的消息\n",
    " 2.   addmsg            增加新消息到注册表中    参数[x,...] x: 消息名字，可跟不定参数\n",
    " 3.   delmsg            删除注册表中的消息      参数[x,...] x: 消息名字，可跟不定参数\n",
    " 4.   pmsg              指定需要打印的消息      参数[x,...] x: 消息名字，可跟不定参数\n",
    " 5.   npmsg             关闭指定消息打印模式\n",
    " -- 结构体注册操作命令 --\n",
    " 1.   listregstruct     列取所有已经注册的结构体\n",
    " 2.   addstruct         增加新结构体到注册表中  参数[x,...] x: 结构体名字，可跟不定参数\n",
    " 3.   delstruct         删除注册表中的结构体    参数[x,...] x: 结构体名字，可跟不定参数\n",
    " 4.   pstruct           指定需要打印的结构体    参数[x,...] x: 结构体名字，可跟不定参数\n",
    " 5.   npstruct          关闭指定结构体打印模式\n",
};
// Six preamble lines come before command 1, and the sixth ends in two newlines to leave a blank
// line. The preamble says every parameter has a default, names the bracketed parameters, and notes
// that -1 for SessionIdx or ConfIdx means the current session or conference.
inline constexpr const char* const kGbkListMenu[] = {
    " -- 调试命令 --(注意: 所有参数都有默认值)\n",
    " 参数说明:\n",
    "      SessionIdx: 链接索引   ConfIdx:  会议索引\n",
    "      McuIdx:     Mcu索引    MtIdx:    终端索引\n",
    "      EqpID:      外设ID     ChnIdx:   通道索引\n",
    " 注： SessionIdx 及 ConfIdx 为 -1 时，代表当前会话、会议\n\n",
    " 1.   listallsession    显示所有会话信息\n",
    " 2.   listsession       显示指定会话信息            参数: [SessionIdx]\n",
    " 3.   listallconf       显示所有在线会议            参数: [SessionIdx]\n",
    " 4.   listconfinfo      显示指定会议信息            参数: [SessionIdx],[ConfIdx]\n",
    " 5    listmcutable      显示指定会议CMcuTable       参数: [SessionIdx],[ConfIdx]\n",
    " 6.   listconfallmtinfo 打印结构体TConfAllMtInfo    参数: [SessionIdx],[ConfIdx]\n",
    " 7.   listmtlist        显示指定MCU的终端列表       参数: [SessionIdx],[ConfIdx],[McuIdx]\n",
    " 8.   listmtinfo        显示指定终端信息            参数: [SessionIdx],[ConfIdx],[McuIdx],[MtIdx]\n",
    " 9.   listallmonitor    显示所有监控列表            参数: [SessionIdx]\n",
    " 10.  listmonitor       显示指定通道监控信息        参数: [SessionIdx],[ChnIdx]\n",
    " 11.  listperi          显示外设列表                参数: [SessionIdx]\n",
    " 12.  listperiinfo      显示指定外设信息            参数: [SessionIdx],[EqpId]\n",
    " 13.  prtaddrbook       显示地址簿信息              参数: [SessionIdx]\n",
    " 14.  listalluser       显示所有用户信息            参数: [SessionIdx]\n",
    " 15.  listmcucfg        显示MCU信息                 参数: [SessionIdx]\n",
    " 16.  listvcsstatus     显示VCS状态                 参数: [SessionIdx]\n",
    " 17.  listscheduleconf  显示所有预约会议            参数: [SessionIdx]\n",
    " 18.  listconftemplate  显示所有会议模板            参数: [SessionIdx]\n",
    " 19.  listallboard      显示所有单板信息            参数: [SessionIdx]\n",
    " 20.  printmcu          显示当前MCU终端信息         参数: [McuIdx]\n",
    " 21.  printmtlist       显示当前VCS终端列表按钮信息\n",
    " 22.  listcursession    显示当前session\n",
    " 23.  listallrec        显示所有录像机\n",
    " 24.  listrec           显示指定录像机               参数:[RecIdx],[SessionIdx]\n",
};

}  // namespace pelmo_utf8

#endif
