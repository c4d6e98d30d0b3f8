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

export async function rightSince13(): Promise<void> {
  const unit = await unithid.open('serial:SIM-0001', { sim: true, messageTimeout: 0, retries: 2 });
  unit.captureTimeout = null;
  const port: string | null = unit.info.port;
  unit.on('trace', (line) => console.log(line));
  await unit.loadImage('fw.hex', { verify: true, base: 0x1000n, onProgress: (done) => done > 0 });
  await unit.loadImage(new Uint8Array(4), { format: 'raw', signal: AbortSignal.timeout(1000) });
  await unit.verifyImage(Buffer.from(':00000001FF\n'), { format: 'ihex' });
  await unit.dumpImage('back.s37', 0, 4096);
  const text: Buffer = await unit.dumpImage(null, 0, 16, { format: 'ihex' });
  const check: unithid.ImageCheck = await unithid.checkImage(text, { sim: true, format: 'ihex' });
  const watch: unithid.Watch = unithid.watch({ sim: true, signal: AbortSignal.timeout(5000) });
  const first: unithid.UnitEvent | null = await watch.next({ timeout: 250 });
  for await (const { kind, unit: info } of watch) console.log(kind === 'arrived', info.serial);
  await watch.close();
  try {
    await unit.verifyImage('fw.hex');
  } catch (e) {
    if (e instanceof unithid.UnitImageMismatchError) console.log(e.address, e.unitByte, e.imageByte);
    if (e instanceof unithid.UnitImageError) console.log(e.line);
    if (e instanceof unithid.UnitGoneError) console.log(unit.gone, e.code);
  }
  console.log(port, check.segments[0].address, first?.kind, unithid.RESULTS.GONE, unithid.WAIT_DEFAULT);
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

export async function wrongSince13(unit: unithid.Unit): Promise<void> {
  // @ts-expect-error: no such format
  await unit.loadImage('fw.bin', { format: 'bin' });
  // @ts-expect-error: a dump writes no ELF
  await unit.dumpImage('back.elf', 0, 16, { format: 'elf' });
  // @ts-expect-error: a dump into a path gives nothing
  const bytes: Buffer = await unit.dumpImage('back.hex', 0, 16);
  // @ts-expect-error: an image is a path or bytes
  await unit.verifyImage(42);
  // @ts-expect-error: a timeout is a number of ms
  await unithid.open(null, { messageTimeout: '1s' });
  // @ts-expect-error: the unit's identity is read only
  unit.info = { path: '', serial: '', release: 0, port: null };
  // @ts-expect-error: gone is read only
  unit.gone = false;
  const watch = unithid.watch({ sim: true });
  // @ts-expect-error: an event may not come in time
  const event: unithid.UnitEvent = await watch.next({ timeout: 10 });
  // @ts-expect-error: no such kind
  if (event.kind === 'removed') console.log(event);
  // @ts-expect-error: a Watch is made by watch()
  new unithid.Watch();
  console.log(bytes);
}
