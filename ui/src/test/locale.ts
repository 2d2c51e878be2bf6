// Expected texts for tests, built with the same locale formatting the desk uses, so the tests
// hold whatever the runtime's default locale writes.
export const localTimeOfDay = (moment: Date | number) =>
  new Intl.DateTimeFormat(undefined, { hour: "2-digit", minute: "2-digit", second: "2-digit", hourCycle: "h23" }).format(
    moment,
  );

export const euros = (amount: number) => new Intl.NumberFormat(undefined, { style: "currency", currency: "EUR" }).format(amount);
