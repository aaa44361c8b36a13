// Audio: loopback, capture and playback paths through the mixer controls.
#include <stdio.h>
#include <unistd.h>

#include <android-base/properties.h>
#include <log/log.h>

#include "commands.h"
#include "factory_support/device_node.h"

#undef LOG_TAG
#define LOG_TAG "zofunctiontest"

namespace zofunctiontest {
namespace {

using Mix = std::vector<std::pair<const char*, const char*>>;

// Held at "1" while an ultrasound capture or playback runs and put back to "0" at its end.
constexpr char kUltrasoundProperty[] = "vendor.audio.ultrasound.disable";

// Applies the pairs in list order, one tinymix command each. Results are not looked at, so a
// control that fails does not stop the ones after it.
void Tinymix(CommandRunner& runner, const Mix& settings) {
  for (const auto& [control, value] : settings) runner.Run({"tinymix", control, value});
}

// Used by the loopback paths that end in 2spk or 2rec, and by speaker and receiver playback.
const Mix kGainA = {{"Audio_PGA1_Setting", "2"},
                    {"Audio_PGA2_Setting", "2"},
                    {"Handset Volume", "9"},
                    {"LineoutL Volume", "9"}};
// Used by the headphone and hsrec loopback paths; it sets the two headset gains where kGainA sets
// the handset and lineout volumes.
const Mix kGainB = {{"Audio_PGA1_Setting", "3"},
                    {"Audio_PGA2_Setting", "3"},
                    {"Headset_PGAL_GAIN", "6"},
                    {"Headset_PGAR_GAIN", "6"}};
// Channels 1 and 3 take DL2_CH1, channels 2 and 4 take DL2_CH2. kDownlinkOff has to name the same
// four controls, or a connection would stay on after playback.
const Mix kDownlinkOn = {{"ADDA_DL_CH1 DL2_CH1", "1"},
                         {"ADDA_DL_CH2 DL2_CH2", "1"},
                         {"ADDA_DL_CH3 DL2_CH1", "1"},
                         {"ADDA_DL_CH4 DL2_CH2", "1"}};
const Mix kDownlinkOff = {{"ADDA_DL_CH1 DL2_CH1", "0"},
                          {"ADDA_DL_CH2 DL2_CH2", "0"},
                          {"ADDA_DL_CH3 DL2_CH1", "0"},
                          {"ADDA_DL_CH4 DL2_CH2", "0"}};
// Opens both output muxes and turns both amplifiers off. The gains and "DAC In Mux" are not put
// back, so they keep the values of the last playback.
const Mix kPlaybackOff = {{"LOL Mux", "Open"},
                          {"RCV Mux", "Open"},
                          {"Ext_Reciver_Amp Switch", "0"},
                          {"Ext_Speaker_Amp Switch", "0"},
                          {"RCV_AMP_MODE", "SPEAKER_MODE"}};

// One row of the loopback table. gain points to one of the mixes above, and type is the text sent
// after SET_LOOPBACK_TYPE=.
struct LoopbackPath {
  const char* name;
  const Mix* gain;
  const char* type;
};

constexpr const char* kDspControls[] = {
    "dsp_voipdl_default_en",     "dsp_playback_default_en", "dsp_captureul1_default_en",
    "dsp_call_final_default_en", "dsp_ktv_default_en",      "dsp_captureraw_default_en",
    "swdsp_smartpa_process_enable"};
// Matched to kDspControls by position, so a control added there needs its value at the same place
// here. The fourth and seventh controls are turned on with 5, the others with 1.
constexpr const char* kDspOnValues[] = {"1", "1", "1", "5", "1", "1", "5"};

void SetDsp(CommandRunner& runner, bool on) {
  for (size_t i = 0; i < std::size(kDspControls); ++i) {
    runner.Run({"tinymix", kDspControls[i], on ? kDspOnValues[i] : "0"});
  }
  // The version file is written only when the controls are turned off, which AudioTest does for
  // init and not for finish.
  if (!on) {
    runner.RunFixed("echo 20201231_1316 > /sdcard/tracekeeper/zofunctiontest_version.txt");
  }
}

// Routes one microphone to both capture inputs: MISO0 and MISO1 get the same channel, UL1_CH1 for
// the main microphone and UL1_CH2 for the second. CaptureReset takes the routing down again,
// except for the gains set here.
void CaptureRouting(CommandRunner& runner, bool main_mic) {
  Tinymix(runner, {{"Audio_PGA1_Setting", "2"}, {"Audio_PGA2_Setting", "2"}});
  Tinymix(runner, {{main_mic ? "Mic_Type_Mux_0" : "Mic_Type_Mux_2", "DCC"}});
  const char* channel = main_mic ? "UL1_CH1" : "UL1_CH2";
  Tinymix(runner, {{"MISO0_MUX", channel},
                   {"MISO1_MUX", channel},
                   {"UL1_CH1 ADDA_UL_CH1", "1"},
                   {"UL1_CH2 ADDA_UL_CH2", "1"}});
  // Only the chosen side's preamplifier is set; the other side keeps its state.
  if (main_mic) {
    Tinymix(runner, {{"ADC_L_Mux", "Left Preamplifier"}, {"PGA_L_Mux", "AIN0"}});
  } else {
    Tinymix(runner, {{"ADC_R_Mux", "Right Preamplifier"}, {"PGA_R_Mux", "AIN2"}});
  }
  const char* dmic = main_mic ? "DMIC_DATA0" : "DMIC_DATA1_L_1";
  Tinymix(runner, {{"DMIC0_MUX", dmic}, {"DMIC1_MUX", dmic}});
}

// Resets the left and right side alike, so callers need not know which microphone was routed.
// tinycap is stopped first, before its inputs are disconnected. MISO1_MUX is listed twice, and as
// the pairs run in order it ends at UL1_CH1.
void CaptureReset(CommandRunner& runner) {
  runner.Run({"pkill", "-f", "tinycap"});
  Tinymix(runner, {{"Mic_Type_Mux_0", "Idle"},
                   {"Mic_Type_Mux_2", "Idle"},
                   {"MISO1_MUX", "UL1_CH2"},
                   {"ADC_L_Mux", "Idle"},
                   {"PGA_L_Mux", "None"},
                   {"UL_SRC_MUX", "AMIC"},
                   {"UL2_SRC_MUX", "AMIC"},
                   {"MISO1_MUX", "UL1_CH1"},
                   {"ADC_R_Mux", "Idle"},
                   {"PGA_R_Mux", "None"},
                   {"UL1_CH1 ADDA_UL_CH1", "0"},
                   {"UL1_CH2 ADDA_UL_CH2", "0"}});
}

// Checks the arguments from index from onwards. A list that ends before that index passes, so the
// number of arguments has to be settled elsewhere.
bool AllIntegers(const Args& args, size_t from) {
  for (size_t i = from; i < args.size(); ++i) {
    if (!factory::IsDecimalInteger(args[i])) return false;
  }
  return true;
}

}  // namespace

// Expects the path in args[1] and the state in args[2]. For mainmic2spk with state 1 it applies
// kGainA and then sends SET_LOOPBACK_TYPE=21,3. State 0 sends type 0 whatever the path is, even
// one not in the table.
int SetAudioLoopback(CommandRunner& runner, const Args& args) {
  static const LoopbackPath kPaths[] = {
      {"mainmic2spk", &kGainA, "21,3"},      {"secmic2spk", &kGainA, "25,3"},
      {"mainmic2headphone", &kGainB, "1,2"}, {"mainmic2rec", &kGainA, "21,1"},
      {"hsmic2rec", &kGainA, "2,1"},         {"hsmic2spk", &kGainA, "2,3"},
      {"hsmic2hsrec", &kGainB, "22,2"},      {"secmic2headphone", &kGainB, "3,2"},
  };
  const std::string& path = args[1];
  const std::string& state = args[2];
  const LoopbackPath* found = nullptr;
  for (const LoopbackPath& p : kPaths) {
    if (path == p.name) found = &p;
  }
  if (state == "1" && found != nullptr) {
    Tinymix(runner, *found->gain);
    runner.Run({"AudioSetParam", std::string("SET_LOOPBACK_TYPE=") + found->type});
  } else if (state == "0") {
    runner.Run({"AudioSetParam", "SET_LOOPBACK_TYPE=0"});
  } else {
    // The return value is 0 here as well, so only the printed text tells a rejected request from a
    // finished one.
    puts("setaudioloopback ERROR!");
    return 0;
  }
  ALOGI("zofunctiontest audiotest loopbacktest finish, before print pass.");
  runner.PrintVerdict();
  return 0;
}

int StartAudioCapture(CommandRunner& runner, const Args& args) {
  const std::string& mic = args[1];
  // CaptureRouting takes whatever is not the main microphone as the second one, so other names
  // must be turned away here.
  if (mic != "mainmic" && mic != "secmic") {
    puts("startaudiocapture exec fail!");
    return 0;
  }
  ALOGI("zofunctiontest: startaudiocapture %s.", mic.c_str());
  CaptureRouting(runner, mic == "mainmic");
  // Without a -T limit tinycap records until it is stopped, which the pkill in CaptureReset does.
  // The routing also stays in place until StopAudioCapture.
  runner.Run({"tinycap", "/sdcard/miccapture.wav", "-D", "0", "-d", "9", "-c", "2", "-r", "48000",
              "-b", "16", "-p", "960", "-n", "6"});
  runner.PrintVerdict();
  return 0;
}

// args[2] to args[5] become tinycap's sample rate, sample width, channel count and recording time,
// so args needs at least six entries. All of them are checked before the property or the mixer is
// touched.
int StartUltrasoundCapture(CommandRunner& runner, const Args& args) {
  if (!AllIntegers(args, 2)) {
    puts("fail");
    return 0;
  }
  ALOGI("zofunctiontest: startaudiocapture ultramic.");
  android::base::SetProperty(kUltrasoundProperty, "1");
  // false selects the second microphone's routing.
  CaptureRouting(runner, false);
  runner.Run({"tinycap", "/sdcard/us_mic.wav", "-D", "0", "-d", "9", "-r", args[2], "-b", args[3],
              "-c", args[4], "-T", args[5], "-p", "960", "-n", "6"});
  // The recording has its own time limit, so this command cleans up itself and needs no
  // StopAudioCapture.
  CaptureReset(runner);
  android::base::SetProperty(kUltrasoundProperty, "0");
  runner.PrintVerdict();
  return 0;
}

int StopAudioCapture(CommandRunner& runner, const Args&) {
  CaptureReset(runner);
  runner.PrintVerdict();
  return 0;
}

// init turns the DSP controls off, writes 0 to the touch node and stops the factory apps. finish
// reverses the first two steps but starts no apps. Any other word prints nothing, and "pass" does
// not depend on how the steps went.
int AudioTest(CommandRunner& runner, const Args& args) {
  if (args[1] == "init") {
    SetDsp(runner, false);
    factory::WriteNode(kTouchWorkNode, "0");
    StopFactoryApps(runner);
    puts("pass");
  } else if (args[1] == "finish") {
    SetDsp(runner, true);
    factory::WriteNode(kTouchWorkNode, "1");
    puts("pass");
  }
  return 0;
}

// Sets gains, connects the downlink, routes the output, plays a file and then takes the path down.
// Names are compared by their beginning, so "speaker1" counts as speaker; a name that starts with
// neither ultrareceive nor speaker plays the receiver file.
int PlaybackTest(CommandRunner& runner, const Args& args) {
  const std::string& path = args[1];
  if (path.rfind("ultrareceive", 0) == 0) {
    android::base::SetProperty(kUltrasoundProperty, "1");
    // Combines the PGA settings of kGainB with the volumes of kGainA, so neither table can stand
    // in for it.
    Tinymix(runner, {{"Audio_PGA1_Setting", "3"},
                     {"Audio_PGA2_Setting", "3"},
                     {"Handset Volume", "9"},
                     {"LineoutL Volume", "9"}});
    Tinymix(runner, kDownlinkOn);
    Tinymix(runner, {{"RCV_AMP_MODE", "RECIEVER_MODE"},
                     {"DAC In Mux", "Normal Path"},
                     {"LOL Mux", "Playback"},
                     {"RCV Mux", "Voice Playback"},
                     {"Ext_Speaker_Amp Switch", "0"},
                     {"Ext_Reciver_Amp Switch", "1"}});
    runner.Run({"tinyplay", "/vendor/etc/ultrasound.wav", "-D", "0", "-d", "02", "-p", "1024",
                "-n", "8"});
    // The outputs are opened and the amplifiers turned off before the downlink is disconnected,
    // and the property goes back to 0 last.
    Tinymix(runner, kPlaybackOff);
    Tinymix(runner, kDownlinkOff);
    android::base::SetProperty(kUltrasoundProperty, "0");
    runner.PrintVerdict();
    return 0;
  }
  // Selects which of the two amplifiers is switched on and which file is played.
  const bool speaker = path.rfind("speaker", 0) == 0;
  Tinymix(runner, kGainA);
  Tinymix(runner, kDownlinkOn);
  Tinymix(runner, {{"RCV_AMP_MODE", speaker ? "RECIEVER_MODE" : "SPEAKER_MODE"},
                   {"DAC In Mux", "Normal Path"},
                   {"LOL Mux", "Playback"},
                   {"RCV Mux", "Voice Playback"},
                   {"Ext_Speaker_Amp Switch", speaker ? "1" : "0"},
                   {"Ext_Reciver_Amp Switch", speaker ? "0" : "1"}});
  runner.Run({"tinyplay", speaker ? "/vendor/etc/spk_pb.wav" : "/vendor/etc/rcv_pb.wav", "-D", "0",
              "-d", "02", "-p", "1024", "-n", "8"});
  sleep(1);  // let the amplifier drain before the path is torn down
  Tinymix(runner, kPlaybackOff);
  Tinymix(runner, kDownlinkOff);
  runner.PrintVerdict();
  return 0;
}

}  // namespace zofunctiontest
