// The vibration alarm that tells the user an exception is being dumped.
#ifndef OXU_VIBRATION_ALARM_H_
#define OXU_VIBRATION_ALARM_H_

// Vibrates once for 300 ms over the vibrator nodes opened at start-up.
void alarm_vibrate();

#endif  // OXU_VIBRATION_ALARM_H_
