// SPDX-License-Identifier: MIT
// Calls that the declarations must accept, and, after each
// "@ts-expect-error", one they must refuse (tsc --strict fails on an
// expected error that does not come). Only compiled, never run.
import * as unithid from 'unithid';

export async function right(): Promise<void> {
  const units: unithid.UnitInfo[] = await unithid.listUnits({ sim: true });
  const release: number | null = units[0].release;
  const unit: unithid.Unit = await unithid.open(units[0].path, { sim: true });
  unit.on('line', (line: string) => console.log(line));
  unit.on('progress', ({ done, total }) => console.log(done / total));
  const data: Buffer = await unit.readMemory(0x1000, 16, { signal: AbortSignal.timeout(1000) });
  await unit.writeMemory(0n, new Uint8Array(4), { onProgress: (done, total) => done > total });
  const count: number = await unit.readMemoryInto(0, new DataView(new ArrayBuffer(8)));
  const message: unithid.Message = await unit.readMessage();
  const id: number | null = await unit.catchRadioId(2, { longId: true });
  await unit.readToFile('image.bin', 0, 16, { onProgress: () => undefined });
  try {
    await unit.rtcUpdate();
  } catch (e) {
    if (e instanceof unithid.UnitFileMissingError) console.log(e.path, e.errno);
    if (e instanceof unithid.UnitStatusError) console.log(e.status);
    if (e instanceof unithid.UnithidError) console.log(e.code, e.result, e.reason, e.function);
  }
  console.log(release, data, count, message.first, id, unithid.libraryVersion(), unithid.RESULTS.CANCELLED);
  await unit.close();
}

export async function wrong(unit: unithid.Unit): Promise<void> {
  // @ts-expect-error: a string is no bytes
  await unit.writeMemory(0, 'text');
  // @ts-expect-error: an address is a number
  await unit.readMemory('0', 4);
  // @ts-expect-error: the result is a Buffer
  const text: string = await unit.readMemory(0, 4);
  // @ts-expect-error: no such event
  unit.on('done', () => undefined);
  // @ts-expect-error: a line is a string
  unit.on('line', (line: number) => line);
  // @ts-expect-error: none may be caught
  const id: number = await unit.catchRadioId();
  // @ts-expect-error: a signal is an AbortSignal
  await unit.rtcUpdate({ signal: 5 });
  // @ts-expect-error: a Unit is made by open()
  new unithid.Unit();
  // @ts-expect-error: a forgotten await
  unit.readMemory(0, 4).length;
  console.log(text, id);
}
