"""TLS in front of a local TCP server, for testing wss:// clients.

Usage: tls_proxy.py CERT KEY UPSTREAM_PORT PORT_FILE
Listens on 127.0.0.1 on a free port, writes that port to PORT_FILE, and
pipes every TLS connection's bytes to and from 127.0.0.1:UPSTREAM_PORT.
Runs until killed.
"""
import asyncio
import ssl
import sys


async def pipe(reader, writer):
    try:
        while True:
            data = await reader.read(65536)
            if not data:
                break
            writer.write(data)
            await writer.drain()
    except (ConnectionError, ssl.SSLError, OSError):
        pass
    finally:
        writer.close()


async def main():
    cert, key, upstream, port_file = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)

    async def serve(reader, writer):
        try:
            up_reader, up_writer = await asyncio.open_connection("127.0.0.1", upstream)
        except OSError:
            writer.close()
            return
        await asyncio.gather(pipe(reader, up_writer), pipe(up_reader, writer))

    loop = asyncio.get_running_loop()
    # A client that refuses our certificate aborts the handshake; that is
    # what some tests want, not something to report.
    loop.set_exception_handler(lambda _loop, _context: None)
    server = await asyncio.start_server(serve, "127.0.0.1", 0, ssl=context)
    port = server.sockets[0].getsockname()[1]
    # The same port on ::1 where the machine has it: a client that reaches
    # the server by an IPv6 address must still check its name.
    try:
        server6 = await asyncio.start_server(serve, "::1", port, ssl=context)
        asyncio.ensure_future(server6.serve_forever())
    except OSError:
        pass
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.sockets[0].getsockname()[1]))
    import os
    os.rename(port_file + ".tmp", port_file)
    async with server:
        await server.serve_forever()


asyncio.run(main())
