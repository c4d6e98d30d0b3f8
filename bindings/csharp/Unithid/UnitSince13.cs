// SPDX-License-Identifier: MIT
// What a unit has since unithid 1.3: its identity, whether it left the bus, and its waits and
// retries.

using System;
using System.Collections.Generic;
using System.Threading;

namespace Unithid
{
    public sealed partial class Unit
    {
        TimeSpan? messageTimeout, captureTimeout;
        int retries;

        /// <summary>Whether the unit left the bus (a call threw UnitGoneException): dispose of it, and
        /// open the unit again once it is back, by its serial number ("serial:" + SerialNumber).</summary>
        public bool Gone { get; private set; }

        /// <summary>The unit as the bus listed it when it was opened: path, serial number, port and USB
        /// release number.</summary>
        public UnitInfo Info
        {
            get
            {
                UnitInfo info = null;
                WithHandle("unithid_get_info", h =>
                {
                    NativeUnitInfo raw;
                    int result = library.Since13.GetInfo(h, out raw);
                    if (result == Results.Ok) info = raw.ToUnitInfo();
                    return result;
                });
                return info;
            }
        }

        /// <summary>How long ReadMessage waits (null: 1000 ms; TimeSpan.Zero: only what has come).</summary>
        public TimeSpan? MessageTimeout
        {
            get { return messageTimeout; }
            set { SetWaits(value, captureTimeout); messageTimeout = value; }
        }

        /// <summary>How long a capture waits for its identifier once the unit acknowledged it (null:
        /// waitSeconds + 1 s); a capture that stops before the unit's time is up leaves its identifier
        /// to be dropped when it comes.</summary>
        public TimeSpan? CaptureTimeout
        {
            get { return captureTimeout; }
            set { SetWaits(messageTimeout, value); captureTimeout = value; }
        }

        /// <summary>How often a failed part of a transfer is tried again, 0 (the default) to 16.</summary>
        public int Retries
        {
            get { return retries; }
            set
            {
                if (value < 0 || value > 16) throw new ArgumentOutOfRangeException("value", "0 to 16");
                WithHandle("unithid_set_retries", h => library.Since13.SetRetries(h, (uint)value));
                retries = value;
            }
        }

        /// <summary>The units on the bus, each with its port and release. sim: the simulated library.</summary>
        public static IList<UnitInfo> ListWithPorts(bool sim = false)
        {
            var library = Library.Get(sim);
            var found = new List<UnitInfo>();
            Since13.InfoFoundFn each = (IntPtr user, ref NativeUnitInfo unit) => found.Add(unit.ToUnitInfo());
            int result = library.Since13.ListUnits(each, IntPtr.Zero);
            GC.KeepAlive(each);
            if (result < 0)
                throw library.Error("unithid_list_units", result, IntPtr.Zero, null, false, CancellationToken.None);
            return found;
        }

        static uint Milliseconds(TimeSpan? wait)
        {
            if (!wait.HasValue) return Since13.WaitDefault;
            if (wait.Value < TimeSpan.Zero || wait.Value.TotalMilliseconds >= Since13.WaitDefault)
                throw new ArgumentOutOfRangeException("value", "a wait of 0 to 49 days, or null");
            return (uint)wait.Value.TotalMilliseconds;
        }

        void SetWaits(TimeSpan? message, TimeSpan? capture)
        {
            uint m = Milliseconds(message), c = Milliseconds(capture);
            WithHandle("unithid_set_waits", h => library.Since13.SetWaits(h, m, c));
        }

        // A call that is no exchange with the unit: the handle held for it.
        void WithHandle(string function, Body body)
        {
            Run(function, CancellationToken.None, body);
        }

        // Notes a unit that left the bus, from a call's result.
        void Noted(int result)
        {
            if (result == Results.Gone) Gone = true;
        }
    }
}
