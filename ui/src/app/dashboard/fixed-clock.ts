// Tests of dates and times run in one time zone and one language, whatever
// the machine's: America/New_York and en-US.

export const TEST_TIME_ZONE = "America/New_York";
export const TEST_LOCALE = "en-US";

type LocaleMethod = "toLocaleString" | "toLocaleDateString" | "toLocaleTimeString";

/** Sets the zone for Date and makes an unnamed locale read as en-US; call the returned function to undo. */
export function pinTimeZoneAndLocale(): () => void {
  const previousZone = process.env.TZ;
  process.env.TZ = TEST_TIME_ZONE;
  const dateMethods: LocaleMethod[] = ["toLocaleString", "toLocaleDateString", "toLocaleTimeString"];
  const originals = dateMethods.map((name) => Date.prototype[name]);
  dateMethods.forEach((name, i) => {
    const original = originals[i] as (this: Date, locales?: Intl.LocalesArgument, options?: object) => string;
    Date.prototype[name] = function (this: Date, locales?: Intl.LocalesArgument, options?: Intl.DateTimeFormatOptions) {
      return original.call(this, locales ?? TEST_LOCALE, { timeZone: TEST_TIME_ZONE, ...options });
    } as never;
  });
  const numberToLocale = Number.prototype.toLocaleString;
  Number.prototype.toLocaleString = function (locales?: Intl.LocalesArgument, options?: Intl.NumberFormatOptions) {
    return numberToLocale.call(this, locales ?? TEST_LOCALE, options);
  };
  const intl = Intl as { RelativeTimeFormat: typeof Intl.RelativeTimeFormat };
  const RelativeTimeFormat = intl.RelativeTimeFormat;
  intl.RelativeTimeFormat = class extends RelativeTimeFormat {
    constructor(locales?: Intl.LocalesArgument, options?: Intl.RelativeTimeFormatOptions) {
      super(locales ?? TEST_LOCALE, options);
    }
  };
  return () => {
    if (previousZone === undefined) delete process.env.TZ;
    else process.env.TZ = previousZone;
    dateMethods.forEach((name, i) => {
      Date.prototype[name] = originals[i] as never;
    });
    Number.prototype.toLocaleString = numberToLocale;
    intl.RelativeTimeFormat = RelativeTimeFormat;
  };
}
