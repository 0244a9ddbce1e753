// OPC UA test server for the client tests (node-opcua).
//   node server.mjs [--port N] [--no-anonymous] [--token-lifetime MS] [--pki DIR] [--secure]
//                   [--secure-only] [--max-nodes-per-read N [--hide-limits]] [--cert-out FILE]
// Binds 127.0.0.1 only (port 0 picks a free one) and prints "ready port=N" once it accepts
// connections. The one user's name and password come from the environment
// (ORVA_OPCUA_PEER_USER, ORVA_OPCUA_PEER_PASSWORD), never from the command line. Without
// --secure: endpoint security mode None only; because Basic256Sha256 is also listed, the
// server offers the UserName token with an encrypted password on that endpoint. With
// --secure it also offers Sign and SignAndEncrypt endpoints for Basic256Sha256 and
// Aes128_Sha256_RsaOaep; --secure-only offers those alone (no endpoint and no discovery
// without security). Client certificates are accepted on first sight (the server's own
// trust list). --max-nodes-per-read sets the server's MaxNodesPerRead operation limit;
// with --hide-limits the OperationLimits variables read 0 (no limit) although it applies.
// --cert-out writes the server's DER certificate to FILE before "ready", so a test can trust
// or pin it.
//
// Address space, namespace index 2 ("urn:orva:test"), string ids:
//   Channel1.Device1.<Type>      one read/write scalar per built-in type
//   Channel1.Device1.<Type>Array one-dimensional arrays (Int32, Double, String, Boolean)
//   Channel1.Device1.ReadOnly    Int32 42, CurrentRead only
//   Channel1.Device1.Clamp       Double; a write stores min(value, 100)
//   Channel1.Device1.Revert      Int32; a write is accepted, 100 ms later it is 0 again
//   Channel1.Device1.BadValue    Int32 whose read answers BadCommunicationError
//   Channel1.Device1.Duration    Double value of data type Duration (i=290)
//   Channel1.Device1.Ticker      Int32 counting up every 100 ms
//   Stats.ReadRequests           UInt32, Read requests received so far (this one included)
//   Big                          folder with 2500 Int32 children Big.Item0000 … Big.Item2499
import os from "node:os";
import path from "node:path";
import fs from "node:fs";
import {
    OPCUAServer, Variant, DataType, StatusCodes, SecurityPolicy, MessageSecurityMode,
    DataValue, OPCUACertificateManager, VariantArrayType, resolveNodeId, QualifiedName,
    LocalizedText,
} from "node-opcua";

function option(name, fallback) {
    const i = process.argv.indexOf(name);
    return i >= 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
}
const flag = (name) => process.argv.includes(name);

const port = Number(option("--port", "0"));
const user = process.env.ORVA_OPCUA_PEER_USER || "";
const password = process.env.ORVA_OPCUA_PEER_PASSWORD || "";
const tokenLifetime = Number(option("--token-lifetime", "600000"));
const secureOnly = flag("--secure-only");
const secure = secureOnly || flag("--secure");
const maxNodesPerRead = Number(option("--max-nodes-per-read", "0"));
const certOut = option("--cert-out", "");
// A folder of its own only when none is given (the fixtures give one they remove).
const pkiRoot = option("--pki", "") || fs.mkdtempSync(path.join(os.tmpdir(), "orva-opcua-pki-"));

const serverCertificateManager = new OPCUACertificateManager({
    automaticallyAcceptUnknownCertificate: true,
    rootFolder: path.join(pkiRoot, "server"),
});
const userCertificateManager = new OPCUACertificateManager({
    automaticallyAcceptUnknownCertificate: true,
    rootFolder: path.join(pkiRoot, "user"),
});

const server = new OPCUAServer({
    port,
    host: "127.0.0.1",
    hostname: "127.0.0.1",
    alternateHostname: [],
    serverCertificateManager,
    userCertificateManager,
    securityModes: secureOnly
        ? [MessageSecurityMode.Sign, MessageSecurityMode.SignAndEncrypt]
        : secure
            ? [MessageSecurityMode.None, MessageSecurityMode.Sign, MessageSecurityMode.SignAndEncrypt]
            : [MessageSecurityMode.None],
    securityPolicies: secureOnly
        ? [SecurityPolicy.Basic256Sha256, SecurityPolicy.Aes128_Sha256_RsaOaep]
        : secure
            ? [SecurityPolicy.None, SecurityPolicy.Basic256Sha256, SecurityPolicy.Aes128_Sha256_RsaOaep]
            : [SecurityPolicy.None, SecurityPolicy.Basic256Sha256],
    serverCapabilities: maxNodesPerRead > 0 ? { operationLimits: { maxNodesPerRead } } : undefined,
    allowAnonymous: !flag("--no-anonymous"),
    defaultSecureTokenLifetime: tokenLifetime,
    disableDiscovery: true,
    userManager: {
        isValidUser: (name, pwd) => user !== "" && name === user && pwd === password,
    },
    serverInfo: { applicationUri: "urn:orva:test-peer", productUri: "urn:orva:test-peer" },
});

await server.initialize();
const addressSpace = server.engine.addressSpace;
addressSpace.registerNamespace("urn:orva:test");
const ns = addressSpace.getNamespace("urn:orva:test");
if (ns.index !== 2) throw new Error(`test namespace has index ${ns.index}`);

const objects = addressSpace.rootFolder.objects;
const device = ns.addFolder(ns.addFolder(objects, { nodeId: "s=Channel1", browseName: "Channel1" }),
    { nodeId: "s=Channel1.Device1", browseName: "Device1" });

function variable(name, dataType, value, extra = {}) {
    return ns.addVariable({
        componentOf: undefined,
        organizedBy: device,
        nodeId: `s=Channel1.Device1.${name}`,
        browseName: name,
        dataType,
        minimumSamplingInterval: 50,
        value: new Variant({ dataType: DataType[dataType], value, arrayType: VariantArrayType.Scalar }),
        ...extra,
    });
}

const scalars = [
    ["Boolean", false], ["SByte", 0], ["Byte", 0], ["Int16", 0], ["UInt16", 0],
    ["Int32", 0], ["UInt32", 0], ["Int64", [0, 0]], ["UInt64", [0, 0]],
    ["Float", 0], ["Double", 0], ["String", ""], ["DateTime", new Date(Date.UTC(2024, 0, 1))],
    ["Guid", "72962B91-FA75-4AE6-8D28-B404DC7DAF63"], ["ByteString", Buffer.from([1, 2, 3])],
    ["XmlElement", "<a/>"], ["NodeId", resolveNodeId("ns=2;s=Target")], ["StatusCode", StatusCodes.Good],
    ["QualifiedName", new QualifiedName({ namespaceIndex: 2, name: "Q" })],
    ["LocalizedText", new LocalizedText({ text: "hola", locale: "es" })],
];
for (const [type, initial] of scalars) {
    const node = variable(type, type, initial);
    node.accessLevel = node.userAccessLevel = 3;  // CurrentRead | CurrentWrite
}
for (const [type, initial] of [["Int32", [1, 2, 3]], ["Double", [0.5]], ["String", ["a", "b"]],
                               ["Boolean", [true, false]]]) {
    ns.addVariable({
        organizedBy: device, nodeId: `s=Channel1.Device1.${type}Array`, browseName: `${type}Array`,
        dataType: type, valueRank: 1, arrayDimensions: [0], accessLevel: "CurrentRead | CurrentWrite",
        userAccessLevel: "CurrentRead | CurrentWrite",
        value: new Variant({ dataType: DataType[type], arrayType: VariantArrayType.Array, value: initial }),
    });
}

ns.addVariable({
    organizedBy: device, nodeId: "s=Channel1.Device1.ReadOnly", browseName: "ReadOnly",
    dataType: "Int32", accessLevel: "CurrentRead", userAccessLevel: "CurrentRead",
    value: new Variant({ dataType: DataType.Int32, value: 42 }),
});

let clamp = 0;
ns.addVariable({
    organizedBy: device, nodeId: "s=Channel1.Device1.Clamp", browseName: "Clamp", dataType: "Double",
    minimumSamplingInterval: 100,
    accessLevel: "CurrentRead | CurrentWrite", userAccessLevel: "CurrentRead | CurrentWrite",
    value: {
        get: () => new Variant({ dataType: DataType.Double, value: clamp }),
        set: (v) => { clamp = Math.min(Number(v.value), 100); return StatusCodes.Good; },
    },
});

let revert = 0;
let revertTimer = null;
ns.addVariable({
    organizedBy: device, nodeId: "s=Channel1.Device1.Revert", browseName: "Revert", dataType: "Int32",
    minimumSamplingInterval: 100,
    accessLevel: "CurrentRead | CurrentWrite", userAccessLevel: "CurrentRead | CurrentWrite",
    value: {
        get: () => new Variant({ dataType: DataType.Int32, value: revert }),
        set: (v) => {
            revert = Number(v.value);
            clearTimeout(revertTimer);
            revertTimer = setTimeout(() => { revert = 0; }, 100);
            return StatusCodes.Good;
        },
    },
});

ns.addVariable({
    organizedBy: device, nodeId: "s=Channel1.Device1.BadValue", browseName: "BadValue", dataType: "Int32",
    minimumSamplingInterval: 100,
    value: {
        timestamped_get: () => new DataValue({ statusCode: StatusCodes.BadCommunicationError,
            value: { dataType: DataType.Int32, value: 0 } }),
    },
});

ns.addVariable({
    organizedBy: device, nodeId: "s=Channel1.Device1.Duration", browseName: "Duration",
    dataType: "Duration", accessLevel: "CurrentRead | CurrentWrite",
    userAccessLevel: "CurrentRead | CurrentWrite",
    value: new Variant({ dataType: DataType.Double, value: 1500 }),
});

const ticker = ns.addVariable({
    organizedBy: device, nodeId: "s=Channel1.Device1.Ticker", browseName: "Ticker", dataType: "Int32",
    minimumSamplingInterval: 50,
    value: new Variant({ dataType: DataType.Int32, value: 0 }),
});
let tick = 0;
setInterval(() => {
    tick += 1;
    ticker.setValueFromSource(new Variant({ dataType: DataType.Int32, value: tick }));
}, 100);

if (flag("--hide-limits")) {
    for (const id of ["i=11705", "i=11707", "i=11710"]) {
        const node = addressSpace.findNode(id);
        if (node) node.bindVariable({ get: () => new Variant({ dataType: DataType.UInt32, value: 0 }) }, true);
    }
}

let readRequests = 0;
for (const endpoint of server.endpoints) {
    endpoint.on("message", (message) => {
        if (message.request && message.request.constructor.name === "ReadRequest") readRequests += 1;
    });
}
ns.addVariable({
    organizedBy: ns.addFolder(objects, { nodeId: "s=Stats", browseName: "Stats" }),
    nodeId: "s=Stats.ReadRequests", browseName: "ReadRequests", dataType: "UInt32",
    minimumSamplingInterval: 50,
    value: { get: () => new Variant({ dataType: DataType.UInt32, value: readRequests }) },
});

const big = ns.addFolder(objects, { nodeId: "s=Big", browseName: "Big" });
for (let i = 0; i < 2500; i++) {
    const name = `Item${String(i).padStart(4, "0")}`;
    ns.addVariable({
        organizedBy: big, nodeId: `s=Big.${name}`, browseName: name, dataType: "Int32",
        value: new Variant({ dataType: DataType.Int32, value: i }),
    });
}

await server.start();
if (certOut !== "") fs.writeFileSync(certOut, server.getCertificate());
process.stdout.write(`ready port=${server.endpoints[0].port}\n`);

const stop = async () => { await server.shutdown(0); process.exit(0); };
process.on("SIGTERM", stop);
process.on("SIGINT", stop);
